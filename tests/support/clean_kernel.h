// The check that ends every test of a test kernel, whichever kernel it is (kernel_ledger.h's
// Controls): no block left allocated, no handle left open and no misuse of the kernel.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/kernel_ledger.h"

namespace testing_support {

inline void expectClean(const test_kernel::Controls& kernel, const std::string& what = "") {
    EXPECT_EQ(kernel.liveBlocks(), 0) << what;
    EXPECT_EQ(kernel.openHandles(), 0) << what;
    const std::vector<std::string> errors = kernel.errors();
    EXPECT_TRUE(errors.empty()) << what << ": " << (errors.empty() ? "" : errors.front());
}

} // namespace testing_support
