// The fault sweeps of the transcoders on the in-memory kernel: fltLoadG4 failing at every
// allocation, every read and every putCode; fltSaveG4 at every allocation, every write and every
// getCode. Each failure gives its status and leaves nothing behind; a short read changes
// nothing. The pages: a fax page, and a file of rows whose modes no Group 4 encoder chooses (so
// that the lists of their changes are allocated while the rows are coded).
#include <kevo/filter.h>
#include <kevo/host_kernel.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "robustness/robustness_host.h"
#include "support/clean_kernel.h"
#include "support/encoding_state.h"
#include "support/filter_hosts.h"
#include "support/instrumented_kernel.h"
#include "support/known_rows.h"
#include "support/reference_coder.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int32_t HOST_FAILURE = -77;

struct Code {
    Bytes bytes;
    size_t at = 0;
    int32_t calls = 0;
    int32_t failAt = 0; // the call that gives HOST_FAILURE (0: none)
};

int32_t KEVO_CALL keepCode(uintptr_t user, const uint8_t* code, uint32_t count) {
    auto* out = reinterpret_cast<Code*>(user);
    if (++out->calls == out->failAt) return HOST_FAILURE;
    out->bytes.insert(out->bytes.end(), code, code + count);
    return STATUS_OK;
}

int32_t KEVO_CALL giveCode(uintptr_t user, uint8_t* buffer, uint32_t capacity, uint32_t* count) {
    auto* in = reinterpret_cast<Code*>(user);
    if (++in->calls == in->failAt) return HOST_FAILURE;
    const size_t n = std::min<size_t>({capacity, in->bytes.size() - in->at, 700});
    if (n > 0) std::memcpy(buffer, in->bytes.data() + in->at, n);
    in->at += n;
    *count = static_cast<uint32_t>(n);
    return STATUS_OK;
}

struct Page {
    int32_t width;
    int32_t height;
    Bytes kevo;
};

int32_t toG4(const Page& page, Code* code, uint32_t readBufferSize) {
    kernel::setFile("sweep.kevo", page.kevo);
    FltG4Request request{};
    request.fileName = "sweep.kevo";
    request.width = page.width;
    request.height = page.height;
    request.readBufferSize = readBufferSize;
    request.putCode = keepCode;
    request.userData = reinterpret_cast<uintptr_t>(code);
    const int32_t status = fltLoadG4(&request);
    kernel::removeFile("sweep.kevo");
    return status;
}

int32_t fromG4(const Page& page, Code* code, Bytes* file) {
    FltSaveG4Request request{};
    request.fileName = "from.kevo";
    request.width = page.width;
    request.height = page.height;
    request.xResolution = request.yResolution = 300;
    const uint8_t palette[2][3] = {{0xFF, 0xFF, 0xFF}, {0, 0, 0}};
    std::memcpy(request.palette, palette, sizeof palette);
    request.getCode = giveCode;
    request.userData = reinterpret_cast<uintptr_t>(code);
    const int32_t status = fltSaveG4(&request);
    *file = kernel::file("from.kevo").value_or(Bytes{});
    kernel::removeFile("from.kevo");
    return status;
}

Page savedPage(const testing_support::Image& image) {
    testing_support::SaveHost host("page.kevo", image);
    EXPECT_EQ(host.save(), STATUS_OK);
    Page page{image.width, image.height, kernel::file("page.kevo").value()};
    kernel::removeFile("page.kevo");
    return page;
}

// A page of 64 rows whose modes another writer chose: all horizontal, and every other row white
// with an empty run at its start (a list of more than changes of colour).
Page otherWritersPage() {
    const int32_t width = 200, height = 64;
    testing_support::ReferenceEncoder e;
    for (int32_t y = 0; y < height; ++y) {
        if (y % 2 == 0) {
            e.horizontal(0, 0, 0);
            e.horizontal(0, width, 0);
            continue;
        }
        int32_t a0 = 0;
        for (int32_t k = 0; a0 < width; ++k) {
            const int32_t white = std::min(width - a0, 3 + (y + k) % 13);
            const int32_t black = std::min(width - a0 - white, 1 + (y * k) % 7);
            e.horizontal(0, white, black);
            a0 += white + black;
        }
    }
    Bytes stream;
    {
        testing_support::EncodingState encoding("pairs", 0, 4096, false);
        for (const testing_support::Pair& p : e.pairs)
            EXPECT_EQ(kevo::encodeSymbol(encoding.state, &encoding.state->models[p.slot], p.symbol), STATUS_OK);
        stream = encoding.finish();
    }
    kernel::removeFile("pairs");
    Page page = savedPage(testing_support::blankImage(width, height));
    page.kevo.resize(28);
    page.kevo.insert(page.kevo.end(), stream.begin(), stream.end());
    return page;
}

void sweep(const Page& page, const std::string& name) {
    SCOPED_TRACE(name);
    const test_kernel::Controls& k = kernel::controls();
    const uint32_t bufferSize = std::max<uint32_t>(64, static_cast<uint32_t>(page.kevo.size() / 40));
    Code clean;
    kernel::reset();
    ASSERT_EQ(toG4(page, &clean, bufferSize), STATUS_OK);
    const test_kernel::Counters loads = kernel::counters();
    Bytes file;
    Code in{clean.bytes};
    kernel::reset();
    ASSERT_EQ(fromG4(page, &in, &file), STATUS_OK);
    const test_kernel::Counters saves = kernel::counters();
    const int32_t gets = in.calls;
    ASSERT_GT(loads.reads, 10);
    ASSERT_GT(clean.calls, 0);

    for (bool andLater : {false, true}) {
        for (int32_t n = 1; n <= loads.allocations; ++n) {
            kernel::reset();
            kernel::faults().failAllocation = n;
            kernel::faults().failAllAllocationsFrom = andLater;
            Code code;
            EXPECT_EQ(toG4(page, &code, bufferSize), STATUS_NO_MEMORY) << "load allocation " << n;
            testing_support::expectClean(k, "load allocation " + std::to_string(n));
        }
        for (int32_t n = 1; n <= saves.allocations; ++n) {
            kernel::reset();
            kernel::faults().failAllocation = n;
            kernel::faults().failAllAllocationsFrom = andLater;
            Code code{clean.bytes};
            EXPECT_EQ(fromG4(page, &code, &file), STATUS_NO_MEMORY) << "save allocation " << n;
            testing_support::expectClean(k, "save allocation " + std::to_string(n));
        }
    }
    for (int32_t result : {-1, 0, 1})
        for (int32_t n = 1; n <= loads.reads; ++n) {
            kernel::reset();
            kernel::faults().failRead = n;
            kernel::faults().failReadResult = result;
            Code code;
            const int32_t status = toG4(page, &code, bufferSize);
            const std::string what = "read " + std::to_string(n) + " giving " + std::to_string(result);
            if (result > 0 && n > 1) {
                EXPECT_EQ(status, STATUS_OK) << what;
                EXPECT_TRUE(code.bytes == clean.bytes) << what;
            } else {
                EXPECT_EQ(status, STATUS_FILE_READ) << what;
            }
            testing_support::expectClean(k, what);
        }
    for (int32_t n = 1; n <= clean.calls; ++n) {
        kernel::reset();
        Code code;
        code.failAt = n;
        EXPECT_EQ(toG4(page, &code, bufferSize), HOST_FAILURE) << "putCode " << n;
        testing_support::expectClean(k, "putCode " + std::to_string(n));
    }
    for (int32_t n = 1; n <= saves.writes; ++n) {
        kernel::reset();
        kernel::faults().shortWrite = n;
        kernel::faults().shortWriteResult = -1;
        Code code{clean.bytes};
        EXPECT_EQ(fromG4(page, &code, &file), STATUS_FILE_WRITE) << "write " << n;
        testing_support::expectClean(k, "write " + std::to_string(n));
    }
    for (int32_t n = 1; n <= gets; ++n) {
        kernel::reset();
        Code code{clean.bytes};
        code.failAt = n;
        EXPECT_EQ(fromG4(page, &code, &file), HOST_FAILURE) << "getCode " << n;
        testing_support::expectClean(k, "getCode " + std::to_string(n));
    }
    std::printf("%s: %d and %d allocations, %d reads, %d putCode, %d writes, %d getCode\n", name.c_str(),
                loads.allocations, saves.allocations, loads.reads, clean.calls, saves.writes, gets);
}

TEST(TranscodeSweep, TranscodersFailCleanlyAtEveryFault) {
    kernel::reset();
    sweep(savedPage(robustness::page("ccitt4", 3)), "fax page");
    kernel::reset();
    sweep(otherWritersPage(), "other writer's modes");
}

} // namespace
