// The fault sweeps: every allocation, every write and every read of a save and of a load of a
// page fails in turn, the N-th for every N that a clean run reaches. Each run must end with the
// status that names the failure, free every block and close every handle; a save calls begin
// once, asks the rows in order, calls end exactly once, last, after the close, and leaves
// exactly the header (a failed allocation) or the writes before the failed one (a failed
// write); a load describes the bitmap only once its set-up has succeeded and hands over exactly
// the rows before the failure.
#include "robustness/fault_sweep.h"

#include <kevo/kernel_extras.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/filter_hosts.h"
#include "support/clean_kernel.h"

namespace robustness {

using testing_support::Image;
namespace {

using testing_support::LoadHost;
using testing_support::SaveHost;
using Bytes = std::vector<uint8_t>;

struct SaveRun {
    int32_t status;
    int32_t begins, rowsAsked, ends;
    bool outOfOrder;
    int64_t blocksAtEnd;
    int32_t handlesAtEnd;
    Bytes file;
};

SaveRun saveOnce(const Sweep& sweep, const Image& image) {
    const test_kernel::Controls& kernel = sweep.kernel;
    SaveHost host(sweep.file.c_str(), image);
    SaveRun run{};
    run.blocksAtEnd = run.handlesAtEnd = -1;
    host.atEnd = [&] {
        run.blocksAtEnd = kernel.liveBlocks();
        run.handlesAtEnd = kernel.openHandles();
    };
    run.status = host.save(sweep.save);
    run.begins = host.begins;
    run.rowsAsked = host.rowsAsked;
    run.ends = host.ends;
    run.outOfOrder = host.outOfOrder;
    run.file = kernel.file(sweep.file).value_or(Bytes{});
    return run;
}

// What holds of every failed save: begin and end once each, end after everything was released
// and closed, the rows asked in order, and a file that is the start of the clean one.
void expectFailedSave(const Sweep& sweep, const SaveRun& run, const SaveRun& clean, int32_t status,
                      const std::string& what) {
    EXPECT_EQ(run.status, status) << what;
    EXPECT_EQ(run.begins, 1) << what;
    EXPECT_EQ(run.ends, 1) << what;
    EXPECT_EQ(run.blocksAtEnd, 0) << what;
    EXPECT_EQ(run.handlesAtEnd, 0) << what;
    EXPECT_FALSE(run.outOfOrder) << what;
    EXPECT_LT(run.file.size(), clean.file.size()) << what;
    EXPECT_TRUE(std::equal(run.file.begin(), run.file.end(), clean.file.begin())) << what;
    testing_support::expectClean(sweep.kernel, what);
}

} // namespace

void sweepSave(const Sweep& sweep, const Image& image) {
    const test_kernel::Controls& kernel = sweep.kernel;
    kernel.reset();
    const SaveRun clean = saveOnce(sweep, image);
    ASSERT_EQ(clean.status, STATUS_OK);
    const test_kernel::Counters counts = kernel.counters();
    ASSERT_GT(counts.writes, 3) << "the page must code to several blocks";
    // The header alone, then whole 32768-byte blocks, then what is left of the code.
    const std::vector<uint32_t> writeSizes = kernel.writeSizes();
    EXPECT_EQ(writeSizes.front(), 28u);
    for (size_t i = 1; i + 1 < writeSizes.size(); ++i) EXPECT_EQ(writeSizes[i], 32768u) << "write " << i + 1;
    EXPECT_LE(writeSizes.back(), 32768u);

    for (bool andLater : {false, true})
        for (int64_t n = 1; n <= counts.allocations; ++n) {
            kernel.reset();
            kernel.faults().failAllocation = static_cast<int32_t>(n);
            kernel.faults().failAllAllocationsFrom = andLater;
            const SaveRun run = saveOnce(sweep, image);
            const std::string what = "allocation " + std::to_string(n) + (andLater ? " and later" : "");
            expectFailedSave(sweep, run, clean, STATUS_NO_MEMORY, what);
            EXPECT_EQ(run.rowsAsked, 0) << what; // everything is allocated before the first row
            EXPECT_EQ(run.file.size(), 28u) << what;
        }

    for (int32_t result : {-1, 0}) // count - 1, and nothing written
        for (int64_t n = 1; n <= counts.writes; ++n) {
            kernel.reset();
            kernel.faults().shortWrite = static_cast<int32_t>(n);
            kernel.faults().shortWriteResult = result;
            const SaveRun run = saveOnce(sweep, image);
            const std::string what = "write " + std::to_string(n) + " reporting " + std::to_string(result);
            expectFailedSave(sweep, run, clean, STATUS_FILE_WRITE, what);
            // The file holds the writes before the failed one and what that one wrote: nothing
            // is written again or after it.
            size_t written = result < 0 ? writeSizes[static_cast<size_t>(n - 1)] - 1 : 0;
            for (int64_t before = 1; before < n; ++before) written += writeSizes[static_cast<size_t>(before - 1)];
            EXPECT_EQ(run.file.size(), written) << what;
            // The header is written before the first row, the rest of the code after the last.
            if (n == 1)
                EXPECT_EQ(run.rowsAsked, 0) << what;
            else if (n == counts.writes)
                EXPECT_EQ(run.rowsAsked, image.height) << what;
            else
                EXPECT_TRUE(run.rowsAsked > 0 && run.rowsAsked < image.height) << what << ": " << run.rowsAsked;
        }

    // One step beyond the counts nothing fails: the sweep reached every allocation and write.
    kernel.reset();
    kernel.faults().failAllocation = counts.allocations + 1;
    kernel.faults().shortWrite = counts.writes + 1;
    const SaveRun beyond = saveOnce(sweep, image);
    EXPECT_EQ(beyond.status, STATUS_OK);
    EXPECT_EQ(beyond.file, clean.file);
    testing_support::expectClean(kernel, "beyond the counts");
    std::printf("save sweep: %lld allocations (each alone and onwards), %lld writes (two ways)\n",
                static_cast<long long>(counts.allocations), static_cast<long long>(counts.writes));
}

namespace {

struct LoadRun {
    int32_t status;
    bool untouched;
    std::vector<testing_support::LoadedRow> rows;
    std::vector<std::string> broken;
    FltBitmap bitmap;
    int64_t palettes;
    std::vector<uint8_t> colours; // the palette's entries (its handle dies with the kernel's reset)
};

LoadRun loadOnce(const Sweep& sweep, const Image& image, uint32_t readBufferSize) {
    LoadHost host(sweep.file.c_str(), image.width, image.height, readBufferSize);
    LoadRun run{};
    run.status = host.load(sweep.load);
    run.untouched = host.untouched();
    run.rows = std::move(host.rows);
    run.broken = std::move(host.broken);
    run.bitmap = host.bitmap;
    run.palettes = sweep.kernel.counters().palettes;
    if (run.palettes == 1) {
        const uint8_t* entries = hostPaletteOf(run.bitmap.palette)->entries;
        run.colours.assign(entries, entries + 8);
    }
    return run;
}

bool sameRows(const std::vector<testing_support::LoadedRow>& a, const std::vector<testing_support::LoadedRow>& b, size_t n) {
    if (a.size() < n || b.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (a[i].row != b[i].row || a[i].flags != b[i].flags || a[i].runs != b[i].runs) return false;
    return true;
}

bool describedAlike(const LoadRun& a, const LoadRun& b) {
    return a.bitmap.xResolution == b.bitmap.xResolution && a.bitmap.yResolution == b.bitmap.yResolution &&
           a.bitmap.orientation == b.bitmap.orientation && a.colours == b.colours;
}

} // namespace

void sweepLoad(const Sweep& sweep, const Image& image) {
    const test_kernel::Controls& kernel = sweep.kernel;
    kernel.reset();
    ASSERT_EQ(saveOnce(sweep, image).status, STATUS_OK);
    const Bytes file = kernel.file(sweep.file).value();
    // About 150 block reads of the stream after the header read.
    const uint32_t bufferSize = std::max<uint32_t>(64, static_cast<uint32_t>(file.size() / 150));
    auto freshKernel = [&] {
        kernel.reset();
        kernel.setFile(sweep.file, file);
    };

    freshKernel();
    const LoadRun clean = loadOnce(sweep, image, bufferSize);
    ASSERT_EQ(clean.status, STATUS_OK);
    ASSERT_EQ(clean.rows.size(), static_cast<size_t>(image.height));
    ASSERT_TRUE(clean.broken.empty());
    const test_kernel::Counters counts = kernel.counters();
    ASSERT_GT(counts.reads, 100);

    // Every allocation comes before the bitmap is described and the first row handed over.
    for (bool andLater : {false, true})
        for (int64_t n = 1; n <= counts.allocations; ++n) {
            freshKernel();
            kernel.faults().failAllocation = static_cast<int32_t>(n);
            kernel.faults().failAllAllocationsFrom = andLater;
            const LoadRun run = loadOnce(sweep, image, bufferSize);
            const std::string what = "allocation " + std::to_string(n) + (andLater ? " and later" : "");
            EXPECT_EQ(run.status, STATUS_NO_MEMORY) << what;
            EXPECT_TRUE(run.untouched) << what;
            EXPECT_EQ(run.palettes, 0) << what;
            EXPECT_TRUE(run.rows.empty()) << what;
            testing_support::expectClean(kernel, what);
        }

    // Read 1 is the header, read 2 primes the decoder; every later one refills the block while
    // rows are decoded. A failing read (-1) and the end of the file (0) stop the load; a short
    // read of the stream is used as it comes and the load still succeeds.
    for (int32_t result : {-1, 0, 1})
        for (int64_t n = 1; n <= counts.reads; ++n) {
            freshKernel();
            kernel.faults().failRead = static_cast<int32_t>(n);
            kernel.faults().failReadResult = result;
            const LoadRun run = loadOnce(sweep, image, bufferSize);
            const std::string what = "read " + std::to_string(n) + " giving " + std::to_string(result);
            EXPECT_TRUE(run.broken.empty()) << what;
            testing_support::expectClean(kernel, what);
            if (result > 0 && n > 1) {
                EXPECT_EQ(run.status, STATUS_OK) << what;
                EXPECT_TRUE(sameRows(run.rows, clean.rows, clean.rows.size())) << what;
                continue;
            }
            EXPECT_EQ(run.status, STATUS_FILE_READ) << what;
            if (n <= 2) {
                EXPECT_TRUE(run.untouched) << what;
                EXPECT_EQ(run.palettes, 0) << what;
                EXPECT_TRUE(run.rows.empty()) << what;
            } else {
                EXPECT_EQ(run.palettes, 1) << what;
                EXPECT_TRUE(describedAlike(run, clean)) << what;
                EXPECT_LT(run.rows.size(), clean.rows.size()) << what;
                EXPECT_TRUE(sameRows(run.rows, clean.rows, run.rows.size())) << what;
            }
        }

    freshKernel();
    kernel.faults().failAllocation = counts.allocations + 1;
    kernel.faults().failRead = counts.reads + 1;
    const LoadRun beyond = loadOnce(sweep, image, bufferSize);
    EXPECT_EQ(beyond.status, STATUS_OK);
    EXPECT_TRUE(sameRows(beyond.rows, clean.rows, clean.rows.size()));
    testing_support::expectClean(kernel, "beyond the counts");
    std::printf("load sweep: %lld allocations (each alone and onwards), %lld reads (three ways)\n",
                static_cast<long long>(counts.allocations), static_cast<long long>(counts.reads));
}

} // namespace robustness
