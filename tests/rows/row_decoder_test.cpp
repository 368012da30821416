// decodeRow and decodeRunLength on streams made of known (model, symbol) pairs: the pairs the
// row encoder is known to write for given rows, the pairs of a small pixel-level reference
// encoder, and damaged sequences that no encoder writes.
#include <kevo/filter.h>
#include <kevo/host_kernel.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "support/reference_coder.h"
#include "coder/arithmetic_decoder.h"
#include "coder/arithmetic_encoder.h"
#include "coder/coder_state.h"
#include "rows/mode_symbols.h"
#include "rows/row_decoder.h"
#include "support/encoding_state.h"
#include "support/instrumented_kernel.h"
#include "support/kernel_test.h"
#include "support/known_rows.h"

namespace {

using testing_support::Pixels;
using testing_support::pixelsOf;
using testing_support::Pair;
using testing_support::ReferenceEncoder;
using Runs = std::vector<int16_t>;

Pixels pixels(const std::string& bits) {
    Pixels row;
    for (char c : bits) row.push_back(c == '1');
    return row;
}

// zeros(a) ones(b) zeros(c) ...
Pixels spans(std::initializer_list<int32_t> lengths) {
    Pixels row;
    uint8_t colour = 0;
    for (int32_t n : lengths) {
        row.insert(row.end(), static_cast<size_t>(n), colour);
        colour ^= 1;
    }
    return row;
}

// The row a RunList describes; a list that breaks the RunList promise gives an empty row.
Pixels pixelsOf(const Runs& runs, int32_t width) {
    Pixels row;
    if (runs.size() % 2 == 0) return row;
    uint8_t colour = 0;
    for (int16_t n : runs) {
        if (n < 0) return {};
        row.insert(row.end(), static_cast<size_t>(n), colour);
        colour ^= 1;
    }
    if (row.size() != static_cast<size_t>(width)) return {};
    return row;
}

class RowDecoder : public testing_support::KernelTest {
protected:
    void TearDown() override {
        close();
        KernelTest::TearDown();
    }

    // The stream of `pairs` as the arithmetic encoder writes and terminates it.
    static std::vector<uint8_t> streamOf(const std::vector<Pair>& pairs) {
        std::vector<uint8_t> bytes;
        {
            testing_support::EncodingState encoding("pairs", 0, 4096, false);
            kevo::CoderState* state = encoding.state;
            for (const Pair& c : pairs) EXPECT_EQ(kevo::encodeSymbol(state, &state->models[c.slot], c.symbol), STATUS_OK);
            bytes = encoding.finish();
        }
        kernel::removeFile("pairs");
        return bytes;
    }

    // A primed decoding state for rows of `width`, on `stream`, as the load driver sets it up.
    void open(int32_t width, std::vector<uint8_t> stream, uint32_t bufferSize = 4096) {
        kernel::setFile("stream", std::move(stream));
        file_ = hostOpen("stream", HOST_OPEN_BINARY, HOST_PERMISSION_READ);
        ASSERT_GE(file_, 0);
        ASSERT_EQ(kevo::createRowState(&state_, file_, width, bufferSize), STATUS_OK);
        state_->prevChanges = static_cast<int32_t*>(hostAllocate(kevo::CHANGE_LIST_BYTES));
        state_->curChanges = static_cast<int32_t*>(hostAllocate(kevo::CHANGE_LIST_BYTES));
        kevo::seedChangeList(state_->prevChanges);
        runList_ = hostAllocate(kevo::runListBytes(width));
        ASSERT_EQ(kevo::startDecoding(state_), STATUS_OK);
    }
    void open(int32_t width, const std::vector<Pair>& pairs) { open(width, streamOf(pairs)); }

    void close() {
        if (runList_) hostFree(runList_);
        if (state_) kevo::destroyCoderState(state_);
        if (file_ >= 0) hostClose(file_);
        runList_ = nullptr;
        state_ = nullptr;
        file_ = -1;
    }

    // Decodes one row; on success *runs receives the RunList.
    int32_t row(Runs* runs) {
        const int32_t status = kevo::decodeRowBuilt(state_, runList_, build_);
        if (status == STATUS_OK) {
            int32_t count;
            std::memcpy(&count, runList_, 4);
            EXPECT_GE(count, 1);
            EXPECT_LE(count, state_->lineBits + 2);
            runs->resize(static_cast<size_t>(count));
            std::memcpy(runs->data(), static_cast<uint8_t*>(runList_) + 4, static_cast<size_t>(count) * 2);
        }
        return status;
    }
    Runs row() {
        Runs runs;
        EXPECT_EQ(row(&runs), STATUS_OK);
        return runs;
    }

    // The ChangeList of the last decoded row, through its third end sentinel.
    std::vector<int32_t> changes() const {
        std::vector<int32_t> list;
        int32_t ends = 0;
        for (int32_t i = 0; ends < 3; ++i) {
            list.push_back(state_->prevChanges[i]);
            ends += state_->prevChanges[i] == kevo::CHANGE_END;
        }
        return list;
    }

    // Decodes `image` from the reference encoder's pairs and expects every row back.
    void expectRoundTrip(const std::vector<Pixels>& image, const std::string& what) {
        const int32_t width = static_cast<int32_t>(image[0].size());
        ReferenceEncoder writer;
        writer.rows(image);
        open(width, writer.pairs);
        for (size_t y = 0; y < image.size(); ++y) EXPECT_EQ(pixelsOf(row(), width), image[y]) << what << " row " << y;
        close();
    }

    int32_t file_ = -1;
    kevo::CoderState* state_ = nullptr;
    void* runList_ = nullptr;
    kevo::CoderBuild build_ = kevo::CoderBuild::SHIFT_FEATURES; // what decodeRow takes on this machine
};

constexpr int32_t S = kevo::CHANGE_START;
constexpr int32_t E = kevo::CHANGE_END;

// The known rows of every mode and run-length case (the row encoder's tests code the same):
// the decoder gives the rows back, and the reference encoder writes the same pairs.
TEST_F(RowDecoder, DecodesTheKnownPairsOfRows) {
    for (const testing_support::KnownRows& c : testing_support::knownRows()) {
        std::vector<Pixels> image;
        for (const auto& bytes : c.rows) image.push_back(pixelsOf(c.width, bytes));
        ReferenceEncoder writer;
        writer.rows(image);
        EXPECT_EQ(writer.pairs, c.pairs) << "reference encoder, " << c.what;
        open(c.width, c.pairs);
        for (size_t y = 0; y < image.size(); ++y) EXPECT_EQ(pixelsOf(row(), c.width), image[y]) << c.what << " row " << y;
        close();
    }
}

TEST_F(RowDecoder, DecodesKnownWholeStreams) {
    for (const testing_support::KnownStream& c : testing_support::knownStreams()) {
        open(c.width, c.stream);
        for (const auto& bytes : c.rows) EXPECT_EQ(pixelsOf(row(), c.width), pixelsOf(c.width, bytes)) << "width " << c.width;
        close();
    }
}

// Change lists and run lists of single rows and of rows against the row above.
TEST_F(RowDecoder, BuildsChangeListsAndRunLists) {
    struct Case {
        const char* what;
        std::vector<Pixels> rows;
        std::vector<int32_t> lastChanges; // empty: not checked
        Runs lastRuns;                    // empty: not checked
    };
    const Pixels ones16(16, 1);
    const Case cases[] = {
        {"first row all 0", {Pixels(16, 0)}, {S, E, E, E}, {16}},
        {"row 0110000001", {pixels("0110000001")}, {S, 1, 3, 9, 10, E, E, E}, {1, 2, 6, 1, 0}},
        {"row 1100", {pixels("1100")}, {S, 0, 2, E, E, E}, {0, 2, 2}},
        {"row equal to its reference", {pixels("0110"), pixels("0110")}, {S, 1, 3, E, E, E}, {1, 2, 1}},
        {"empty run at the right edge", {ones16, ones16, Pixels(16, 0)}, {S, 16, 16, E, E, E}, {16, 0, 0}},
        {"all 1 after the empty run", {ones16, Pixels(16, 0), ones16}, {S, 0, 16, E, E, E}, {0, 16, 0}},
        {"1-run to the edge after the empty run", {ones16, Pixels(16, 0), spans({14, 2})}, {S, 14, 16, E, E, E}, {}},
        {"empty run at the edge of a run right of a0", {spans({3, 13}), Pixels(16, 0), spans({2, 14})}, {}, {}},
        {"width 1, row 0", {pixels("0")}, {S, E, E, E}, {1}},
        {"width 1, row 1", {pixels("1")}, {S, 0, 1, E, E, E}, {0, 1, 0}},
        {"width 1, rows 1 1 0", {pixels("1"), pixels("1"), pixels("0")}, {S, E, E, E}, {1}},
        {"alternating row fills the buffer", {pixels("101")}, {S, 0, 1, 2, 3, E, E, E}, {0, 1, 1, 1, 0}},
        {"alternating row repeated", {pixels("1010101"), pixels("1010101")}, {}, {0, 1, 1, 1, 1, 1, 1, 1, 0}},
        {"width 0", {Pixels{}, Pixels{}}, {S, E, E, E}, {0}},
    };
    for (const Case& c : cases) {
        ReferenceEncoder writer;
        writer.rows(c.rows);
        open(static_cast<int32_t>(c.rows[0].size()), writer.pairs);
        Runs runs;
        for (const Pixels& r : c.rows) {
            runs = row();
            EXPECT_EQ(pixelsOf(runs, static_cast<int32_t>(r.size())), r) << c.what;
        }
        if (!c.lastChanges.empty()) {
            EXPECT_EQ(changes(), c.lastChanges) << c.what;
        }
        if (!c.lastRuns.empty()) {
            EXPECT_EQ(runs, c.lastRuns) << c.what;
        }
        close();
    }
}

TEST_F(RowDecoder, DecodesLongRunsOfBothColoursInBothPositions) {
    const int32_t lengths[] = {1, 63, 64, 2560, 2623, 2624, 5001, 7777};
    for (int32_t n : lengths) {
        for (int32_t m : lengths) {
            // Colour 0 first: zeros(n) ones(m) zeros(7).
            const Pixels whiteFirst = spans({n, m, 7});
            // Colour 1 first: a vertical mode onto the 1-run of the row above, then ones(n) zeros(m) 1.
            const Pixels above = spans({1, n + m + 1});
            const Pixels blackFirst = spans({1, n, m, 1});
            expectRoundTrip({whiteFirst}, "0-run " + std::to_string(n) + ", 1-run " + std::to_string(m));
            expectRoundTrip({above, blackFirst}, "1-run " + std::to_string(n) + ", 0-run " + std::to_string(m));
        }
    }
}

TEST_F(RowDecoder, HandlesTheWidestRows) {
    const int32_t width = MAX_WIDTH;
    Pixels alternating(static_cast<size_t>(width));
    for (int32_t i = 0; i < width; ++i) alternating[static_cast<size_t>(i)] = (i % 2) == 0;
    Pixels endsWithOne = spans({width - 1, 1});
    Pixels mixed = spans({100, 5000, 3, 9000, 15000, 800, 95, 1});
    std::vector<Pixels> image = {endsWithOne, alternating, alternating, mixed, Pixels(static_cast<size_t>(width), 1),
                                 alternating};
    expectRoundTrip(image, "width 29999");

    ReferenceEncoder writer;
    writer.rows({endsWithOne});
    open(width, writer.pairs);
    EXPECT_EQ(row(), (Runs{static_cast<int16_t>(width - 1), 1, 0}));
    EXPECT_EQ(changes(), (std::vector<int32_t>{S, width - 1, width, E, E, E}));
}

// Random images at widths around and between multiples of 8, with rows that repeat, shift a
// little, or are new: what the reference encoder writes decodes to the same rows.
TEST_F(RowDecoder, DecodesRandomImages) {
    std::mt19937 rng(20240607);
    for (int image = 0; image < 150; ++image) {
        const int32_t width = std::uniform_int_distribution<int32_t>(1, 70)(rng);
        const int32_t height = std::uniform_int_distribution<int32_t>(1, 12)(rng);
        const double density = std::uniform_real_distribution<double>(0.02, 0.98)(rng);
        std::bernoulli_distribution black(density);
        std::vector<Pixels> rows;
        for (int32_t y = 0; y < height; ++y) {
            Pixels r(static_cast<size_t>(width));
            const int kind = std::uniform_int_distribution<int>(0, 3)(rng);
            if (y > 0 && kind == 0) {
                r = rows.back();
            } else if (y > 0 && kind == 1) {
                const int32_t shift = std::uniform_int_distribution<int32_t>(-4, 4)(rng);
                for (int32_t i = 0; i < width; ++i) {
                    const int32_t from = i - shift;
                    r[static_cast<size_t>(i)] = from >= 0 && from < width ? rows.back()[static_cast<size_t>(from)] : 0;
                }
            } else {
                uint8_t colour = black(rng);
                for (auto& px : r) {
                    if (std::bernoulli_distribution(0.3)(rng)) colour = black(rng);
                    px = colour;
                }
            }
            rows.push_back(r);
        }
        expectRoundTrip(rows, "image " + std::to_string(image) + ", width " + std::to_string(width));
    }
}

TEST_F(RowDecoder, DecodesRunLengthsFromMakeUpAndTerminatingSymbols) {
    const int32_t lengths[] = {0, 63, 64, 2559, 2560, 2623, 2624, 3000, 5120, 6000, 29999};
    ReferenceEncoder writer;
    for (int32_t n : lengths) writer.run(0, n);
    open(29999, writer.pairs);
    for (int32_t n : lengths) {
        int32_t length = -1;
        EXPECT_EQ(kevo::decodeRunLength(state_, &state_->models[kevo::WHITE_RUN_MODEL], 29999, &length), STATUS_OK);
        EXPECT_EQ(length, n);
    }
}

// A failing read at any point: the row fails with STATUS_FILE_READ, the RunList buffer is not
// written and the lists keep their roles and the previous row.
TEST_F(RowDecoder, FailureInsideARowLeavesTheListsAlone) {
    const std::vector<Pixels> image = {spans({3, 200, 40, 1, 2866}), spans({5, 190, 52, 2863}),
                                       spans({100, 3000, 4, 5, 1}), spans({3110})};
    ReferenceEncoder writer;
    writer.rows(image);
    const std::vector<uint8_t> stream = streamOf(writer.pairs);
    ASSERT_GT(stream.size(), 4u);
    for (size_t failing = 4; failing <= stream.size(); ++failing) {
        kernel::reset();
        kernel::faults().failRead = static_cast<int64_t>(failing); // one byte per read
        open(3110, stream, 1);
        Runs runs;
        int32_t status = STATUS_OK;
        size_t decoded = 0;
        for (; decoded < image.size(); ++decoded) {
            const int32_t* prev = state_->prevChanges;
            const int32_t* cur = state_->curChanges;
            const std::vector<int32_t> before = changes();
            std::memset(runList_, 0x5A, kevo::runListBytes(3110));
            status = row(&runs);
            if (status != STATUS_OK) {
                EXPECT_EQ(state_->prevChanges, prev);
                EXPECT_EQ(state_->curChanges, cur);
                EXPECT_EQ(changes(), before);
                EXPECT_EQ(static_cast<uint8_t*>(runList_)[0], 0x5A);
                break;
            }
            EXPECT_EQ(pixelsOf(runs, 3110), image[decoded]);
        }
        if (decoded < image.size()) {
            EXPECT_EQ(status, STATUS_FILE_READ) << "read " << failing;
        }
        close();
        kernel::faults().failRead = 0;
    }
}

// Sequences that no encoder writes: rows still come out within the RunList promise, and rows
// that cannot end within their width are reported as damage.
TEST_F(RowDecoder, KeepsDamagedRowsInsideTheirWidth) {
    struct Case {
        const char* what;
        int32_t width;
        std::vector<Pixels> before; // rows coded properly first
        void (*damage)(ReferenceEncoder&, int32_t width);
        int32_t status;
        Runs runs; // checked when the status is STATUS_OK
    };
    const Case cases[] = {
        {"vertical mode past the edge", 16, {},
         [](ReferenceEncoder& w, int32_t) {
             w.mode(7); // a1 = 13
             w.mode(1); // a1 = 16 + 3, held at the edge
         },
         STATUS_OK, {13, 3, 0}},
        {"vertical mode left of a0", 16, {spans({4, 2, 2, 1, 7})},
         [](ReferenceEncoder& w, int32_t) {
             w.mode(1); // a1 = 4 + 3 = 7
             w.mode(7); // b1 = 9, a1 = 6 < a0: held at a0, an empty run
             w.mode(4); // colour 0, b1 = 8
             w.mode(1); // b1 = 9, a1 = 12
             w.mode(4); // colour 0, b1 = 16
         },
         STATUS_OK, {7, 0, 1, 4, 4}},
        {"vertical modes standing still", 16, {},
         [](ReferenceEncoder& w, int32_t width) {
             for (int32_t i = 0; i < width + 2; ++i) w.mode(7);
         },
         STATUS_BAD_STREAM, {}},
        {"horizontal modes of two empty runs", 16, {},
         [](ReferenceEncoder& w, int32_t width) {
             for (int32_t i = 0; i < width + 2; ++i) w.horizontal(0, 0, 0);
         },
         STATUS_BAD_STREAM, {}},
        {"a run of endless make-up symbols", 29999, {},
         [](ReferenceEncoder& w, int32_t) {
             w.mode(0);
             for (int i = 0; i < 1000; ++i) w.pairs.push_back({kevo::WHITE_RUN_MODEL, 103});
         },
         STATUS_BAD_STREAM, {}},
        {"a terminating length beyond the width", 16, {},
         [](ReferenceEncoder& w, int32_t) { w.horizontal(0, 17, 0); },
         STATUS_BAD_STREAM, {}},
        {"a run as long as the width", 16, {},
         [](ReferenceEncoder& w, int32_t) { w.horizontal(0, 16, 0); },
         STATUS_OK, {16, 0, 0}},
        {"a second run cut at the edge", 16, {},
         [](ReferenceEncoder& w, int32_t) { w.horizontal(0, 10, 16); },
         STATUS_OK, {10, 6, 0}},
        {"more empty runs than the buffer holds", 16, {},
         [](ReferenceEncoder& w, int32_t width) {
             for (int32_t i = 0; i < width; ++i) w.horizontal(0, 1, 0);
         },
         STATUS_BAD_STREAM, {}},
        {"more empty runs than a list holds", 29999, {},
         [](ReferenceEncoder& w, int32_t width) {
             for (int32_t i = 0; i < width; ++i) w.horizontal(0, 1, 0);
         },
         STATUS_BAD_STREAM, {}},
        {"pass modes at the edge", 16, {spans({2, 3, 11})},
         [](ReferenceEncoder& w, int32_t) {
             w.mode(8); // b2 = 5
             w.mode(8); // b1, b2 on the end sentinels: the edge
         },
         STATUS_OK, {16}},
    };
    for (const Case& c : cases) {
        ReferenceEncoder writer;
        const std::vector<Pixels>& before = c.before;
        writer.rows(before);
        c.damage(writer, c.width);
        open(c.width, writer.pairs);
        for (const Pixels& r : before) EXPECT_EQ(pixelsOf(row(), c.width), r) << c.what;
        Runs runs;
        EXPECT_EQ(row(&runs), c.status) << c.what;
        if (c.status == STATUS_OK) {
            EXPECT_EQ(runs, c.runs) << c.what;
        }
        close();
    }
}

// Both builds of the decoder's body (decodeRow takes the faster where it runs) decode pages of
// every kind of width, sparse and busy, back to their pixels.
TEST_F(RowDecoder, BothBuildsDecodeThePixels) {
    std::mt19937 random(5);
    for (const kevo::CoderBuild build : {kevo::CoderBuild::BASELINE, kevo::CoderBuild::SHIFT_FEATURES}) {
        build_ = build;
        for (const int32_t width : {1, 65, 700, static_cast<int32_t>(MAX_WIDTH)}) {
            for (const uint32_t oneIn : {2u, 40u}) {
                std::vector<Pixels> image(6, Pixels(static_cast<size_t>(width)));
                for (Pixels& row : image)
                    for (uint8_t& pixel : row) pixel = random() % oneIn == 0 ? 1 : 0;
                expectRoundTrip(image, "build " + std::to_string(static_cast<int>(build)) + ", width " +
                                           std::to_string(width) + ", one in " + std::to_string(oneIn));
            }
        }
    }
}

} // namespace
