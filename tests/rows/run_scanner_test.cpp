// scanRun against hand-worked rows and against a bit-by-bit count, with every byte outside the
// scanned bits placed on an inaccessible page.
#include "rows/run_scanner.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#define WIN32_NO_STATUS
#include <windows.h>
#undef WIN32_NO_STATUS
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstring>
#include <random>
#include <vector>

namespace {

using kevo::oneRunTable;
using kevo::scanRun;
using kevo::zeroRunTable;

// Three pages, the first and last inaccessible: bytes copied flush against either guard fault
// on any read beyond them.
class GuardedPages {
public:
#if defined(_WIN32)
    GuardedPages() {
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        page_ = system.dwPageSize;
        // Reserves all three pages without access, then opens only the middle one, so the outer
        // two never become readable.
        base_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, 3 * page_, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS));
        // VirtualProtect fails without a place to store the previous protection, even though the
        // value is not used here.
        DWORD old;
        if (base_ != nullptr) VirtualProtect(base_ + page_, page_, PAGE_READWRITE, &old);
    }
    ~GuardedPages() {
        // MEM_RELEASE requires a size of 0 and the base address of the reservation; it frees all
        // three pages at once.
        if (base_) VirtualFree(base_, 0, MEM_RELEASE);
    }
#else
    GuardedPages() {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* base = mmap(nullptr, 3 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // mmap reports failure as MAP_FAILED, not as null. Turning it into null lets ok() and the
        // destructor use the same test on both platforms.
        base_ = base == MAP_FAILED ? nullptr : static_cast<uint8_t*>(base);
        if (base_ == nullptr) return;
        // The mapping starts out readable and writable throughout, and access to the outer pages
        // is then taken away.
        mprotect(base_, page_, PROT_NONE);
        mprotect(base_ + 2 * page_, page_, PROT_NONE);
    }
    ~GuardedPages() {
        if (base_) munmap(base_, 3 * page_);
    }
#endif
    // The destructor frees the pages, so a copy would free them a second time.
    GuardedPages(const GuardedPages&) = delete;
    GuardedPages& operator=(const GuardedPages&) = delete;

    // Has to be checked before the other methods are used, since they compute addresses from base_
    // without testing it.
    bool ok() const { return base_ != nullptr; }
    size_t page() const { return page_; }
    // Puts the bytes right after the first guard, so reading even one byte before them faults. The
    // count must not exceed a page.
    uint8_t* atStart(const uint8_t* bytes, size_t count) {
        std::memcpy(base_ + page_, bytes, count);
        return base_ + page_;
    }
    // Puts the bytes right up against the last guard, so reading one byte too many faults. It
    // shares the middle page with atStart and may overwrite what that placed, so finish one scan
    // before preparing the next.
    uint8_t* atEnd(const uint8_t* bytes, size_t count) {
        uint8_t* at = base_ + 2 * page_ - count;
        std::memcpy(at, bytes, count);
        return at;
    }
    const uint8_t* inaccessible() const { return base_; }

private:
    size_t page_ = 0;
    uint8_t* base_ = nullptr;
};

struct Scan {
    int32_t length;
    ptrdiff_t cursor; // bytes from the row's first byte
};

// Runs scanRun on the bytes holding bits startBit .. endBit - 1 only, once against each guard.
// The scanner sees nothing but those bytes: any other byte it read would fault.
Scan guardedScan(GuardedPages& pages, const std::vector<uint8_t>& row, int32_t startBit, int32_t endBit,
                 const kevo::RunTable& table) {
    // An empty or reversed range must give no run without reading a byte or moving the cursor. The
    // pointer into the guard page makes any read fault.
    if (endBit <= startBit) {
        const uint8_t* cursor = pages.inaccessible();
        const int32_t length = scanRun(&cursor, startBit, endBit, table);
        EXPECT_EQ(cursor, pages.inaccessible());
        return {length, startBit / 8};
    }
    const size_t first = static_cast<size_t>(startBit / 8);
    // The byte of the last scanned bit, not of endBit: bits 5 to 19 (endBit 20) need bytes 0 to 2,
    // while endBit 16 stops at byte 1.
    const size_t last = static_cast<size_t>((endBit - 1) / 8);
    // Moves the bit numbers along with the bytes dropped in front. Bits 13 to 24 become 5 to 16 on
    // a copy starting at byte 1, and the position within the byte stays the same.
    const int32_t shift = static_cast<int32_t>(first * 8);
    Scan scans[2];
    for (int side = 0; side < 2; ++side) {
        const uint8_t* base = side == 0 ? pages.atStart(row.data() + first, last - first + 1)
                                        : pages.atEnd(row.data() + first, last - first + 1);
        const uint8_t* cursor = base;
        scans[side].length = scanRun(&cursor, startBit - shift, endBit - shift, table);
        // Turns the pointer into an offset from the start of the whole row, so that both
        // placements and the expected values can be compared.
        scans[side].cursor = cursor - base + static_cast<ptrdiff_t>(first);
    }
    // The same bits at two different addresses must give the same answer, so a result that depends
    // on alignment would show here.
    EXPECT_EQ(scans[0].length, scans[1].length);
    EXPECT_EQ(scans[0].cursor, scans[1].cursor);
    return scans[0];
}

int bitAt(const std::vector<uint8_t>& row, int32_t p) { return (row[static_cast<size_t>(p / 8)] >> (7 - p % 8)) & 1; }

TEST(RunScanner, TablesCountLeadingBitsOfTheirColour) {
    struct Entry {
        int v, zeros, ones;
    };
    const Entry entries[] = {{0x00, 8, 0}, {0x01, 7, 0}, {0x0F, 4, 0}, {0x3C, 2, 0}, {0x40, 1, 0},
                             {0x7F, 1, 0}, {0x80, 0, 1}, {0xC0, 0, 2}, {0xFE, 0, 7}, {0xFF, 0, 8}};
    for (const Entry& e : entries) {
        EXPECT_EQ(zeroRunTable[static_cast<size_t>(e.v)], e.zeros) << e.v;
        EXPECT_EQ(oneRunTable[static_cast<size_t>(e.v)], e.ones) << e.v;
    }
    // 255 - v flips every bit of v, so each table must mirror the other: 0xC0 starts with two ones
    // and 0x3F with two zeros.
    for (size_t v = 0; v < 256; ++v) EXPECT_EQ(oneRunTable[v], zeroRunTable[255 - v]) << v;
}

TEST(RunScanner, HandWorkedRows) {
    struct Case {
        std::vector<uint8_t> row;
        int32_t startBit, endBit;
        int colour;
        int32_t length;
        ptrdiff_t cursor;
    };
    // The cursor ends at byte (startBit + length) / 8, the one holding the first bit after the
    // run. For 07 FF FF E0 from bit 5 the run is 3 + 8 + 8 + 3 = 22 bits and ends before bit 27,
    // in byte 3. A run up to the end of the last byte leaves the cursor one past the row.
    const Case cases[] = {
        {{0x00, 0x00, 0x00}, 5, 5, 0, 0, 0},
        {{0x00, 0x00, 0x00}, 9, 4, 0, 0, 1},
        {{0x00, 0x00, 0x00}, 3, 24, 0, 21, 3}, // the first byte gives 5, not 8
        {{0x00, 0x00, 0x00}, 3, 6, 0, 3, 0},
        {{0xFF, 0xFF, 0x0F}, 0, 24, 1, 16, 2},
        {{0xFF, 0xFF, 0x0F}, 0, 12, 1, 12, 1},
        {{0xFF, 0xFF, 0xFF}, 8, 16, 1, 8, 2},
        {{0x0F}, 4, 8, 0, 0, 0},
        {{0x0F}, 4, 8, 1, 4, 1},
        {{0xFF, 0x00}, 0, 16, 1, 8, 1},
        {{0xFF, 0x00}, 5, 16, 1, 3, 1},
        {{0x07, 0xFF, 0xFF, 0xE0}, 5, 32, 1, 22, 3},
        {{0x07, 0xFF, 0xFF, 0xE0}, 5, 29, 1, 22, 3},
        {{0x07, 0xFF, 0xFF, 0xE0}, 5, 26, 1, 21, 3}, // clipped in the last byte
        {{0x07, 0xFF, 0xFF, 0xE0}, 5, 20, 1, 15, 2},
        // Long enough for whole words: a run that ends inside, at and beyond a word boundary.
        {std::vector<uint8_t>(20, 0x00), 3, 160, 0, 157, 20},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0x00}, 0, 88, 1, 79, 9},
        {{0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80}, 3, 88, 1, 78, 10},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0xFF}, 0, 72, 0, 63, 7},
    };
    GuardedPages pages;
    ASSERT_TRUE(pages.ok());
    for (const Case& c : cases) {
        const Scan scan = guardedScan(pages, c.row, c.startBit, c.endBit, c.colour ? oneRunTable : zeroRunTable);
        EXPECT_EQ(scan.length, c.length) << c.startBit << ".." << c.endBit << " colour " << c.colour;
        EXPECT_EQ(scan.cursor, c.cursor) << c.startBit << ".." << c.endBit << " colour " << c.colour;
    }
}

TEST(RunScanner, MatchesABitByBitCountForEveryStartAndEnd) {
    GuardedPages pages;
    ASSERT_TRUE(pages.ok());
    std::mt19937 random(20240611);
    for (const int32_t width : {1, 7, 8, 13, 64, 71, 150}) {
        const size_t bytes = static_cast<size_t>(width + 7) / 8;
        // Sparse, dense and long-run rows, so that runs end in every kind of byte and word.
        for (const int density : {2, 16, 200}) {
            std::vector<uint8_t> row(bytes);
            int colour = 0;
            // Fills whole bytes, so the bits after width are random as well, and a run that
            // reaches width may go on in them. The scanner has to stop at endBit regardless.
            for (int32_t p = 0; p < static_cast<int32_t>(bytes) * 8; ++p) {
                // At density 200 a change is rarer than one per row even at the greatest width,
                // 150, so many of those rows are a single run.
                if (static_cast<int>(random() % static_cast<unsigned>(density)) == 0) colour ^= 1;
                if (colour) row[static_cast<size_t>(p / 8)] |= static_cast<uint8_t>(0x80 >> (p % 8));
            }
            for (int32_t startBit = 0; startBit <= width; ++startBit) {
                // Starts from 0 rather than startBit, so reversed ranges are covered; the count
                // below then stays 0.
                for (int32_t endBit = 0; endBit <= width; ++endBit) {
                    for (const int c : {0, 1}) {
                        int32_t expected = 0;
                        while (startBit + expected < endBit && bitAt(row, startBit + expected) == c) ++expected;
                        const Scan scan = guardedScan(pages, row, startBit, endBit, c ? oneRunTable : zeroRunTable);
                        // An assertion, so that one wrong scan ends the test instead of reporting
                        // a failure for each of the many ranges.
                        ASSERT_EQ(scan.length, expected)
                            << "width " << width << " " << startBit << ".." << endBit << " colour " << c;
                        ASSERT_EQ(scan.cursor, (startBit + expected) / 8)
                            << "width " << width << " " << startBit << ".." << endBit << " colour " << c;
                    }
                }
            }
        }
    }
}

} // namespace
