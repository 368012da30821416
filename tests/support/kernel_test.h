// A test over the instrumented kernel: the kernel reset before it, and after it no block left
// allocated, no handle left open and no misuse of the kernel.
#pragma once

#include <kevo/host_kernel.h>
#include <kevo/status.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/clean_kernel.h"
#include "support/instrumented_kernel.h"

namespace testing_support {

class KernelTest : public ::testing::Test {
protected:
    void SetUp() override { kernel::reset(); }
    void TearDown() override { expectClean(); }

    // Closes the files opened with openForWrite and openForRead, then expects no block, no
    // handle and no misuse left.
    void expectClean(const std::string& what = "") {
        for (int32_t handle : handles_) hostClose(handle);
        handles_.clear();
        testing_support::expectClean(kernel::controls(), what);
    }

    // For tests that run several rounds: checks the round before and starts on an empty kernel.
    // The round's coding states must be destroyed first.
    void restart() {
        expectClean();
        kernel::reset();
    }

    // A new empty file open for writing, closed at the end of the round.
    int32_t openForWrite(const std::string& name) {
        return track(hostOpen(name.c_str(), HOST_OPEN_BINARY | HOST_OPEN_READ_WRITE | HOST_OPEN_CREATE | HOST_OPEN_TRUNCATE,
                              HOST_PERMISSION_WRITE));
    }
    // A file holding `bytes`, open for reading, closed at the end of the round.
    int32_t openForRead(const std::string& name, std::vector<uint8_t> bytes) {
        kernel::setFile(name, std::move(bytes));
        return track(hostOpen(name.c_str(), HOST_OPEN_BINARY | HOST_OPEN_READ_ONLY, HOST_PERMISSION_READ));
    }

private:
    int32_t track(int32_t handle) {
        EXPECT_GE(handle, 0);
        handles_.push_back(handle);
        return handle;
    }
    std::vector<int32_t> handles_;
};

} // namespace testing_support
