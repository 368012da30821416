// A test over the instrumented kernel: the kernel reset before it, and after it no block left
// allocated, no handle left open and no misuse of the kernel.
#pragma once

#include <gtest/gtest.h>

#include "host/instrumented_kernel.h"

namespace testing_support {

class KernelTest : public ::testing::Test {
protected:
    void SetUp() override { kernel::reset(); }
    void TearDown() override {
        EXPECT_EQ(kernel::liveBlocks(), 0);
        EXPECT_EQ(kernel::openHandles(), 0);
        EXPECT_TRUE(kernel::errors().empty());
    }
};

} // namespace testing_support
