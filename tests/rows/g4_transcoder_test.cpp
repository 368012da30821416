// transcodeRowToG4 on streams the row encoder never writes: modes that are not a Group 4
// encoder's choice (a horizontal mode where a vertical one is due, a pass where none is), modes
// the decoder clips, empty runs that later rows are coded against, and random symbols. Whatever
// the stream, the code is libtiff's for the rows the decoder gives, and a row the decoder
// refuses is refused alike. Both builds.
#include <kevo/host_kernel.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/reference_coder.h"
#include "coder/arithmetic_decoder.h"
#include "coder/arithmetic_encoder.h"
#include "coder/coder_state.h"
#include "rows/g4_codes.h"
#include "rows/g4_transcoder.h"
#include "rows/mode_symbols.h"
#include "rows/row_decoder.h"
#include "support/encoding_state.h"
#include "support/instrumented_kernel.h"
#include "support/kernel_test.h"
#include "support/known_rows.h"
#include "support/libtiff_g4.h"

namespace {

using testing_support::Pair;
using testing_support::ReferenceEncoder;

struct Outcome {
    int32_t status = STATUS_OK; // of the first row that failed
    int32_t rows = 0;           // rows before it
    std::vector<uint8_t> bytes; // packed rows, or the code
    int32_t fallbackRows = 0;
};

class G4Transcoder : public testing_support::KernelTest {
protected:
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

    // A primed decoding state on `stream`, as the load driver sets it up.
    kevo::CoderState* open(int32_t width, const std::vector<uint8_t>& stream) {
        kernel::setFile("stream", stream);
        file_ = hostOpen("stream", HOST_OPEN_BINARY, HOST_PERMISSION_READ);
        kevo::CoderState* state = nullptr;
        EXPECT_EQ(kevo::createRowState(&state, file_, width, 4096), STATUS_OK);
        state->prevChanges = static_cast<int32_t*>(hostAllocate(kevo::CHANGE_LIST_BYTES));
        state->curChanges = static_cast<int32_t*>(hostAllocate(kevo::CHANGE_LIST_BYTES));
        kevo::seedChangeList(state->prevChanges);
        EXPECT_EQ(kevo::startDecoding(state), STATUS_OK);
        return state;
    }
    void close(kevo::CoderState* state) {
        kevo::destroyCoderState(state);
        hostClose(file_);
        kernel::removeFile("stream");
    }

    // The rows decodeRow gives, packed.
    Outcome decoded(int32_t width, int32_t height, const std::vector<uint8_t>& stream) {
        Outcome out;
        kevo::CoderState* state = open(width, stream);
        std::vector<uint8_t> runList(kevo::runListBytes(width));
        const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
        for (; out.rows < height; ++out.rows) {
            out.status = kevo::decodeRowBuilt(state, runList.data(), build_);
            if (out.status != STATUS_OK) break;
            std::vector<uint8_t> row(rowBytes, 0);
            const int32_t* changes = state->prevChanges;
            for (int32_t j = 1; changes[j] != kevo::CHANGE_END; j += 2)
                for (int32_t x = changes[j]; x < changes[j + 1]; ++x)
                    row[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80u >> (x % 8));
            out.bytes.insert(out.bytes.end(), row.begin(), row.end());
        }
        close(state);
        return out;
    }

    // The code transcodeRowToG4 writes, ended as the load driver ends it.
    Outcome transcoded(int32_t width, int32_t height, const std::vector<uint8_t>& stream) {
        Outcome out;
        kevo::CoderState* state = open(width, stream);
        std::vector<uint8_t> code(static_cast<size_t>(height + 1) * (kevo::g4RowBitsBound(width) / 8 + 8));
        kevo::G4Rows rows = kevo::startG4Rows(code.data());
        for (; out.rows < height; ++out.rows) {
            out.status = kevo::transcodeRowToG4Built(state, &rows, build_);
            if (out.status != STATUS_OK) break;
        }
        kevo::putG4End(&rows.bits);
        code.resize(static_cast<size_t>(rows.bits.out - code.data()));
        out.bytes = code;
        out.fallbackRows = rows.fallbackRows;
        kevo::releaseG4Rows(&rows);
        close(state);
        return out;
    }

    // The transcoder agrees with the decoder, and where every row decodes, its code is libtiff's
    // for those rows. Returns the rows written from their changes.
    int32_t expectLibtiffCode(int32_t width, int32_t height, const std::vector<Pair>& pairs, const std::string& what) {
        const std::vector<uint8_t> stream = streamOf(pairs);
        const Outcome rows = decoded(width, height, stream);
        const Outcome code = transcoded(width, height, stream);
        EXPECT_EQ(code.status, rows.status) << what;
        EXPECT_EQ(code.rows, rows.rows) << what;
        if (rows.status != STATUS_OK || code.status != STATUS_OK) return -1;
        EXPECT_TRUE(code.bytes == testing_support::libtiffG4(rows.bytes, width, height)) << what;
        return code.fallbackRows;
    }

    void forEachBuild(const std::function<void()>& body) {
        for (kevo::CoderBuild build : {kevo::CoderBuild::BASELINE, kevo::CoderBuild::SHIFT_FEATURES}) {
            build_ = build;
            body();
        }
    }

    int32_t file_ = -1;
    kevo::CoderBuild build_ = kevo::CoderBuild::SHIFT_FEATURES;
};

// Rows of hand-made modes: each stream with the rows it takes and how many of them cannot be
// written from their modes.
TEST_F(G4Transcoder, WritesOtherChoicesOfModesFromTheRowsChanges) {
    struct Case {
        const char* what;
        int32_t width;
        int32_t height;
        std::function<void(ReferenceEncoder&)> modes;
        int32_t fallbackRows;
    };
    const std::vector<Case> cases = {
        {"the encoder's own choice", 16, 2,
         [](ReferenceEncoder& e) {
             e.horizontal(0, 2, 3); // 0011100000000000
             e.horizontal(0, 5, 4);
             e.mode(4);
             e.mode(4); // the same row again, against the first
             e.mode(4);
             e.mode(4);
             e.mode(4);
             e.mode(4);
         },
         0},
        {"a white row as a horizontal mode", 16, 1, [](ReferenceEncoder& e) { e.horizontal(0, 16, 0); }, 1},
        {"a vertical mode past the edge, clipped", 16, 1, [](ReferenceEncoder& e) { e.mode(1); }, 1},
        {"a run split into small make-up symbols", 300, 1,
         [](ReferenceEncoder& e) {
             e.mode(0);
             e.pairs.push_back({kevo::WHITE_RUN_MODEL, 64});
             e.pairs.push_back({kevo::WHITE_RUN_MODEL, 64});
             e.pairs.push_back({kevo::WHITE_RUN_MODEL, 10}); // 138
             e.run(1, 162);
         },
         0},
        {"a horizontal mode where a vertical one is due, then rows against it", 16, 3,
         [](ReferenceEncoder& e) {
             e.horizontal(0, 4, 4); // 0000111100000000
             e.mode(4);
             e.horizontal(0, 4, 5); // 0000111110000000: a1 = b1, vertical due
             e.mode(4);
             e.mode(4); // the third row: the second again
             e.mode(3);
             e.mode(4);
         },
         1},
        {"an empty run inside a row, the next row coded against it", 16, 2,
         [](ReferenceEncoder& e) {
             e.horizontal(0, 4, 4); // 0000 1111, a0 on 8
             e.mode(7);             // a1 = 16 - 3 = 13: colour 1 from 13
             e.mode(7);             // a1 = 13 again: held at a0, an empty run 13..13
             e.mode(4);             // to the edge: 0000111100000000
             for (int i = 0; i < 4; ++i) e.mode(4); // against the list with the empty run: 0000111100000111
         },
         2},
        {"a pass where b2 is the edge", 16, 2,
         [](ReferenceEncoder& e) {
             e.horizontal(0, 12, 4); // 0000000000001111
             e.mode(8);             // the pass puts a0 on the edge
         },
         1},
    };
    forEachBuild([&] {
        for (const Case& c : cases) {
            ReferenceEncoder e;
            c.modes(e);
            EXPECT_EQ(expectLibtiffCode(c.width, c.height, e.pairs, c.what), c.fallbackRows) << c.what;
        }
    });
}

// Random modes and run lengths, most of them not a Group 4 encoder's choice.
TEST_F(G4Transcoder, RandomSymbolsGiveLibtiffsCodeOfTheDecodedRows) {
    std::mt19937 random(37);
    int32_t complete = 0;
    forEachBuild([&] {
        for (int round = 0; round < 300; ++round) {
            const int32_t width = 1 + static_cast<int32_t>(random() % 70);
            const int32_t height = 1 + static_cast<int32_t>(random() % 12);
            ReferenceEncoder e;
            for (int i = 0; i < 400; ++i) {
                const uint32_t pick = random() % 16;
                if (pick < 11) {
                    e.mode(1 + static_cast<int32_t>(random() % 7));
                } else if (pick < 13) {
                    e.mode(kevo::MODE_PASS);
                } else {
                    e.mode(kevo::MODE_HORIZONTAL);
                    e.run(random() & 1, static_cast<int32_t>(random() % static_cast<uint32_t>(width + 1)));
                    e.run(random() & 1, static_cast<int32_t>(random() % static_cast<uint32_t>(width + 1)));
                }
            }
            const std::string what = "round " + std::to_string(round) + ", width " + std::to_string(width);
            if (expectLibtiffCode(width, height, e.pairs, what) >= 0) ++complete;
            restart();
        }
    });
    EXPECT_GT(complete, 100); // most streams decode: the comparison was made
}

} // namespace
