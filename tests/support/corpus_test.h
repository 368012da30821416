// Tests that need the corpus end with KEVO_NO_CORPUS(why) where it is absent: a skip, or a
// failure in a build configured with KEVO_REQUIRE_CORPUS (CI), where a missing corpus must not
// pass unnoticed.
#pragma once

#include <gtest/gtest.h>

#include "support/test_support.h"

#define KEVO_NO_CORPUS(why)                                                                  \
    do {                                                                                      \
        if (testing_support::corpusRequired()) {                                              \
            FAIL() << why << " (this build requires the corpus in " << KEVO_CORPUS_DIR << ")"; \
        } else {                                                                              \
            GTEST_SKIP() << why;                                                              \
        }                                                                                     \
    } while (false)
