// KEVO to Group 4 and back on the module's own terms. transcodeRowToG4 on streams the row
// encoder never writes: modes that are not a Group 4
// encoder's choice (a horizontal mode where a vertical one is due, a pass where none is), modes
// the decoder clips, empty runs that later rows are coded against, and random symbols. Whatever
// the stream, the code is libtiff's for the rows the decoder gives, and a row the decoder
// refuses is refused alike. Both builds. fltSaveG4 on Group 4 code of other encoders' choices
// (only horizontal modes, say, so that the row encoder takes rows over at their start and
// midway) gives fltSave's file of the same rows, in both builds, and refuses hostile code.
#include <kevo/filter.h>
#include <kevo/host_kernel.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/reference_coder.h"
#include "coder/arithmetic_decoder.h"
#include "coder/arithmetic_encoder.h"
#include "coder/coder_state.h"
#include "filter/file_header.h"
#include "filter/save_setup.h"
#include "rows/g4_codes.h"
#include "rows/g4_to_kevo.h"
#include "rows/g4_transcoder.h"
#include "rows/mode_symbols.h"
#include "rows/row_decoder.h"
#include "support/encoding_state.h"
#include "support/filter_hosts.h"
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

// The changes of colour of a packed row, as a ChangeList.
std::vector<int32_t> changesOf(const uint8_t* row, int32_t width) {
    std::vector<int32_t> list{kevo::CHANGE_START};
    int32_t colour = 0;
    for (int32_t x = 0; x < width; ++x) {
        const int32_t bit = (row[x / 8] >> (7 - x % 8)) & 1;
        if (bit != colour) list.push_back(x);
        colour = bit;
    }
    if (colour) list.push_back(width);
    for (int i = 0; i < 3; ++i) list.push_back(kevo::CHANGE_END);
    return list;
}

enum class Choice { RULES, HORIZONTAL, MIXED };

// Group 4 code of `image`: the rules' modes, or only horizontal modes (a legal choice of some
// encoders), or the two row by row.
std::vector<uint8_t> g4Of(const testing_support::Image& image, Choice choice) {
    std::vector<uint8_t> code(static_cast<size_t>(image.height + 1) * (kevo::g4RowBitsBound(image.width) / 8 + 8));
    kevo::G4Bits bits{code.data(), 0, 0};
    std::vector<int32_t> reference = changesOf(image.bits.data(), 0);
    for (int32_t y = 0; y < image.height; ++y) {
        const std::vector<int32_t> changes = changesOf(image.row(y), image.width);
        if (choice == Choice::RULES || (choice == Choice::MIXED && y % 2 == 0)) {
            kevo::writeG4FromChanges(&bits, reference.data(), changes.data(), image.width);
        } else {
            int32_t a0 = 0;
            size_t j = 1;
            do { // a0 is on a change to colour 0 (or the row's start)
                const int32_t a1 = std::min(changes[j], image.width);
                const int32_t a2 = std::min(changes[j + 1], image.width);
                kevo::putG4(&bits, kevo::G4_MODE_CODES[kevo::MODE_HORIZONTAL]);
                kevo::putG4Run(&bits, 0, a1 - a0);
                kevo::putG4Run(&bits, 1, a2 - a1);
                a0 = a2;
                j += 2;
            } while (a0 < image.width);
        }
        reference = changes;
    }
    kevo::putG4End(&bits);
    code.resize(static_cast<size_t>(bits.out - code.data()));
    return code;
}

struct FromG4 {
    int32_t status = 0;
    std::vector<uint8_t> file;
    int32_t fallbackRows = -1;
};

FromG4 saveFromG4(const std::vector<uint8_t>& code, int32_t width, int32_t height) {
    struct Source {
        const std::vector<uint8_t>* code;
        size_t at = 0;
    } source{&code};
    FltSaveG4Request request{};
    request.fileName = "from-g4.kevo";
    request.width = width;
    request.height = height;
    request.xResolution = request.yResolution = 300;
    const uint8_t palette[2][3] = {{0xFF, 0xFF, 0xFF}, {0, 0, 0}};
    std::memcpy(request.palette, palette, sizeof palette);
    request.userData = reinterpret_cast<uintptr_t>(&source);
    request.getCode = [](uintptr_t user, uint8_t* buffer, uint32_t capacity, uint32_t* count) -> int32_t {
        auto* s = reinterpret_cast<Source*>(user);
        // Small blocks, so that code words straddle them.
        const size_t n = std::min<size_t>({capacity, s->code->size() - s->at, 3});
        if (n > 0) std::memcpy(buffer, s->code->data() + s->at, n);
        s->at += n;
        *count = static_cast<uint32_t>(n);
        return STATUS_OK;
    };
    FromG4 out;
    out.status = fltSaveG4(&request);
    out.fallbackRows = request.fallbackRows;
    if (auto bytes = kernel::file("from-g4.kevo")) out.file = *bytes;
    kernel::removeFile("from-g4.kevo");
    return out;
}

// The coded rows (the file without its header) that transcodeRowFromG4Built gives with `build`,
// set up as fltSaveG4 sets it up.
FromG4 codedFromG4(const std::vector<uint8_t>& code, int32_t width, int32_t height, kevo::CoderBuild build) {
    struct Source {
        const std::vector<uint8_t>* code;
        size_t at = 0;
    } source{&code};
    const auto take = [](void* context, uint8_t* buffer, uint32_t capacity, uint32_t* count) -> int32_t {
        auto* s = static_cast<Source*>(context);
        const size_t n = std::min<size_t>(capacity, s->code->size() - s->at);
        if (n > 0) std::memcpy(buffer, s->code->data() + s->at, n);
        s->at += n;
        *count = static_cast<uint32_t>(n);
        return STATUS_OK;
    };
    FromG4 out;
    const int32_t file = hostOpen("built.kevo", kevo::SAVE_FLAGS, HOST_PERMISSION_WRITE);
    kevo::CoderState* state = nullptr;
    out.status = kevo::setUpEncoding(&state, file, width);
    kevo::G4Save save{};
    if (out.status == STATUS_OK) out.status = kevo::createG4Save(&save, state, take, &source);
    for (int32_t row = 0; row < height && out.status == STATUS_OK; ++row)
        out.status = kevo::transcodeRowFromG4Built(state, &save, build);
    if (out.status == STATUS_OK) out.status = kevo::finishEncoding(state);
    out.fallbackRows = save.fallbackRows;
    kevo::destroyG4Save(&save);
    if (state != nullptr) kevo::destroyCoderState(state);
    hostClose(file);
    if (auto bytes = kernel::file("built.kevo")) out.file = *bytes;
    kernel::removeFile("built.kevo");
    return out;
}

std::vector<uint8_t> savedFile(const testing_support::Image& image) {
    testing_support::SaveHost host("pixels.kevo", image);
    EXPECT_EQ(host.save(), STATUS_OK);
    std::vector<uint8_t> file = kernel::file("pixels.kevo").value_or(std::vector<uint8_t>{});
    kernel::removeFile("pixels.kevo");
    return file;
}

testing_support::Image randomImage(std::mt19937& random, int32_t width, int32_t height) {
    testing_support::Image image = testing_support::blankImage(width, height);
    // Runs of random lengths that mostly follow the row above, as on a page.
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const bool above = y > 0 && ((image.row(y - 1)[x / 8] >> (7 - x % 8)) & 1);
            const bool left = x > 0 && ((image.row(y)[(x - 1) / 8] >> (7 - (x - 1) % 8)) & 1);
            const bool black = random() % 8 == 0 ? !left : (random() % 3 == 0 ? above : left);
            if (black) image.bits[static_cast<size_t>(y * image.rowBytes() + x / 8)] |= static_cast<uint8_t>(0x80u >> (x % 8));
        }
    return image;
}

TEST_F(G4Transcoder, OtherEncodersChoicesGiveThePixelsFile) {
    std::mt19937 random(4);
    for (int32_t width : {1, 5, 8, 13, 64, 200, 2700}) {
        const testing_support::Image image = randomImage(random, width, 30);
        const std::vector<uint8_t> expected = savedFile(image);
        for (Choice choice : {Choice::RULES, Choice::HORIZONTAL, Choice::MIXED}) {
            const std::string what = "width " + std::to_string(width) + ", choice " + std::to_string(int(choice));
            const std::vector<uint8_t> code = g4Of(image, choice);
            const FromG4 got = saveFromG4(code, image.width, image.height);
            ASSERT_EQ(got.status, STATUS_OK) << what;
            EXPECT_TRUE(got.file == expected) << what;
            const std::vector<uint8_t> rows(expected.begin() + std::min<size_t>(expected.size(), kevo::HEADER_SIZE),
                                            expected.end());
            for (kevo::CoderBuild build : {kevo::CoderBuild::BASELINE, kevo::CoderBuild::SHIFT_FEATURES}) {
                const FromG4 built = codedFromG4(code, image.width, image.height, build);
                ASSERT_EQ(built.status, STATUS_OK) << what << ", build " << int(build);
                EXPECT_TRUE(built.file == rows) << what << ", build " << int(build);
                EXPECT_EQ(built.fallbackRows, got.fallbackRows) << what << ", build " << int(build);
            }
            if (choice == Choice::RULES) {
                EXPECT_EQ(got.fallbackRows, 0) << what;
            } else if (choice == Choice::HORIZONTAL) {
                EXPECT_GT(got.fallbackRows, 0) << what;
            }
        }
        restart();
    }
}

// Truncated code, words flipped, runs past the width, more rows than the code holds: refused,
// or (a flip that leaves plain code) the file of the rows libtiff decodes from it.
TEST_F(G4Transcoder, HostileCodeIsRefusedOrGivesItsPixelsFile) {
    std::mt19937 random(9);
    const testing_support::Image image = randomImage(random, 77, 40);
    const std::vector<uint8_t> code = g4Of(image, Choice::RULES);
    for (size_t cut = 0; cut + 3 < code.size(); cut += 5) { // the end-of-block words are not needed
        const std::vector<uint8_t> truncated(code.begin(), code.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_EQ(saveFromG4(truncated, image.width, image.height).status, STATUS_BAD_STREAM) << "cut " << cut;
    }
    EXPECT_EQ(saveFromG4(code, image.width, image.height + 1).status, STATUS_BAD_STREAM);
    EXPECT_EQ(saveFromG4(code, image.width - 1, image.height).status, STATUS_BAD_STREAM);
    int32_t accepted = 0;
    for (size_t bit = 0; bit < code.size() * 8; bit += 3) {
        std::vector<uint8_t> flipped = code;
        flipped[bit / 8] ^= static_cast<uint8_t>(0x80u >> (bit % 8));
        const FromG4 got = saveFromG4(flipped, image.width, image.height);
        if (got.status != STATUS_OK) {
            EXPECT_EQ(got.status, STATUS_BAD_STREAM) << "bit " << bit;
            continue;
        }
        ++accepted;
        const auto rows = testing_support::libtiffRowsOfG4(flipped, image.width, image.height);
        ASSERT_TRUE(rows.has_value()) << "accepted code that libtiff refuses, bit " << bit;
        testing_support::Image decoded = testing_support::blankImage(image.width, image.height);
        decoded.bits = *rows;
        EXPECT_TRUE(got.file == savedFile(decoded)) << "bit " << bit;
    }
    EXPECT_GT(accepted, 0);
    // An end-of-line word where a mode is due, and the extension into uncompressed mode.
    for (uint32_t word : {0x001u, 0x03Cu}) { // 000000000001, 0000001111 00
        std::vector<uint8_t> bad(code.size() + 4, 0);
        kevo::G4Bits bits{bad.data(), 0, 0};
        kevo::putG4(&bits, word, 12);
        kevo::putG4End(&bits);
        EXPECT_EQ(saveFromG4(bad, image.width, 1).status, STATUS_BAD_STREAM) << word;
    }
}

} // namespace
