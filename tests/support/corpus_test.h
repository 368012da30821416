// Tests that need the corpus end with KEVO_NO_CORPUS(why) where it is absent: a skip naming the
// folder looked in, or a failure where KEVO_REQUIRE_CORPUS=1 is in the environment (CI), where a
// missing corpus must not pass unnoticed.
#pragma once

#include <gtest/gtest.h>

#include "support/test_support.h"

#define KEVO_NO_CORPUS(why)                                                                  \
    do {                                                                                      \
        if (testing_support::corpusRequired()) {                                              \
            FAIL() << why << " (KEVO_REQUIRE_CORPUS: no corpus in "                           \
                   << testing_support::corpusFolder().string() << ")";                        \
        } else {                                                                              \
            GTEST_SKIP() << why << " (no corpus in " << testing_support::corpusFolder().string() << ")"; \
        }                                                                                     \
    } while (false)
