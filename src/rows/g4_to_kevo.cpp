#include "rows/g4_to_kevo.h"

#include <kevo/host_kernel.h>
#include <kevo/status.h>

#include <cstring>

#include "coder/symbol_encoder.h"
#include "rows/g4_choice.h"
#include "rows/g4_codes.h"
#include "rows/mode_symbols.h"
#include "rows/row_decoding.h"
#include "rows/row_encoder.h"
#include "rows/row_encoding.h"

namespace kevo {
namespace {

inline constexpr int32_t WORD_BITS = 64;

// Tops the input's bits up to more than 56 where the code has them, taking blocks from the
// source as they are used up; past the code's end 0-bits follow.
int32_t refill(G4Input* in) {
    while (in->held <= WORD_BITS - 8) {
        if (in->pos < in->count) {
            in->bits |= static_cast<uint64_t>(in->block[in->pos++]) << (WORD_BITS - 8 - in->held);
            in->held += 8;
            continue;
        }
        if (in->ended) return STATUS_OK;
        uint32_t got = 0;
        const int32_t status = in->source(in->context, in->block, G4_INPUT_BLOCK, &got);
        if (status != STATUS_OK) return status;
        if (got > G4_INPUT_BLOCK) return STATUS_BAD_STREAM;
        in->pos = 0;
        in->count = got;
        in->ended = got == 0;
    }
    return STATUS_OK;
}

// The next bits of the input held in registers for a row: the stores of the row's lists cannot
// then be taken for stores to them. Back to the input (for a refill, and at the row's end).
struct G4Peek {
    uint64_t bits;
    int32_t held;
};

// Tops the peeked bits up to 32 or more where the code has them.
[[gnu::always_inline]] inline int32_t refillPeek(G4Input* in, G4Peek* peek) {
    if (peek->held >= 32) [[likely]] return STATUS_OK;
    in->bits = peek->bits;
    in->held = peek->held;
    const int32_t status = refill(in);
    peek->bits = in->bits;
    peek->held = in->held;
    return status;
}

// Takes the code word `entry` found at the top of the input; its symbol, or -1 where no code
// word starts there or the code has ended.
[[gnu::always_inline]] inline int32_t takeEntry(G4Peek* peek, G4Entry entry) {
    if (entry.length == 0 || entry.length > peek->held) return -1;
    peek->bits <<= entry.length;
    peek->held -= entry.length;
    return entry.symbol;
}

template <int32_t Peek, size_t Size>
[[gnu::always_inline]] inline G4Entry peekEntry(const G4Peek* peek, const std::array<G4Entry, Size>& table) {
    return table[static_cast<uint32_t>(peek->bits >> (WORD_BITS - Peek))];
}

// A run length of `colour`: make-up words, then a terminating word; at most `limit`. Each word
// is looked up in the short table first.
[[gnu::always_inline]] inline int32_t takeRun(G4Input* in, G4Peek* peek, int32_t colour, int32_t limit,
                                              int32_t* length) {
    const auto& shortTable = colour ? G4_SHORT_BLACK_TABLE : G4_SHORT_WHITE_TABLE;
    const auto& table = colour ? G4_BLACK_TABLE : G4_WHITE_TABLE;
    const auto nextWord = [&](int32_t* symbol) __attribute__((always_inline)) -> int32_t {
        const int32_t status = refillPeek(in, peek);
        if (status != STATUS_OK) [[unlikely]] return status;
        G4Entry entry = peekEntry<G4_SHORT_RUN_PEEK>(peek, shortTable);
        if (entry.length == 0) [[unlikely]] entry = peekEntry<G4_RUN_PEEK>(peek, table);
        *symbol = takeEntry(peek, entry);
        if (*symbol < 0) [[unlikely]] return STATUS_BAD_STREAM;
        return STATUS_OK;
    };
    return accumulateRunLength(nextWord, limit, length);
}

// The packed pixels of a ChangeList of changes.
void paint(const int32_t* changes, uint8_t* row, int32_t lineBytes) {
    if (lineBytes > 0) std::memset(row, 0, static_cast<size_t>(lineBytes));
    for (int32_t j = 1; changes[j] != CHANGE_END; j += 2)
        for (int32_t x = changes[j]; x < changes[j + 1]; ++x) row[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
}

// Where the row encoder takes over a row: at a0 (-1 for the row's start) with its colour, from
// the first mode that is not the rules' choice on; `a0` is lineBits while every mode so far is.
struct G4Handover {
    int32_t a0;
    int32_t colour;
};

// Reads one row's code words into save->curChanges and codes its modes and run lengths as the
// row encoder codes them, one by one, as long as each is the rules' choice; at the first that is
// not, the coding stops (the row encoder takes the rest of the row over from there, the modes
// before it being the ones it chooses too) and the row is read on.
[[gnu::always_inline]] inline int32_t readRowWith(G4Save* save, G4Peek* peek, SymbolEncoder* encoder, int32_t* context,
                                                 int32_t lineBits, G4Handover* handover) {
    G4Input* const in = &save->input;
    const int32_t* const prev = save->prevChanges;
    int32_t* const cur = save->curChanges;
    FrequencyModel* const models = encoder->state->models;
    int32_t a0 = -1;
    int32_t colour = 0;
    const int32_t* pb = prev + 1;
    int32_t w = 1;
    bool rulesChoice = true;
    cur[0] = CHANGE_START;
    handover->a0 = lineBits;
    const auto clipped = [lineBits](int32_t position) { return position < lineBits ? position : lineBits; };
    const auto handOver = [&] {
        rulesChoice = false;
        handover->a0 = a0;
        handover->colour = colour;
    };
    do {
        int32_t status = refillPeek(in, peek);
        if (status != STATUS_OK) return status;
        const int32_t mode = takeEntry(peek, peekEntry<G4_MODE_PEEK>(peek, G4_MODE_TABLE));
        if (mode < 0) return STATUS_BAD_STREAM;

        // b1 and b2 against a0, as the row decoder finds them.
        while (*pb > a0) --pb;
        do ++pb;
        while (*pb <= a0);
        pb += ((pb - prev) & 1) == colour;
        const int32_t b1 = clipped(pb[0]);
        const int32_t b2 = clipped(pb[1]);
        const int32_t from = a0 < 0 ? 0 : a0;

        if (mode == MODE_HORIZONTAL) {
            int32_t r1 = 0, r2 = 0;
            status = takeRun(in, peek, colour, lineBits, &r1);
            if (status == STATUS_OK) status = takeRun(in, peek, colour ^ 1, lineBits, &r2);
            if (status != STATUS_OK) return status;
            if (!plainHorizontal(a0, r1, r2, lineBits)) return STATUS_BAD_STREAM;
            if (rulesChoice && chosenHorizontal(a0, b1, b2, r1, r2, lineBits)) [[likely]] {
                status = encodeNext<MODE_SYMBOLS>(encoder, &models[*context], mode);
                if (status == STATUS_OK) status = encodeRunLengthWith(encoder, &models[runModel(colour)], r1);
                if (status == STATUS_OK) status = encodeRunLengthWith(encoder, &models[runModel(colour ^ 1)], r2);
                if (status != STATUS_OK) return status;
                *context = nextModeContext(*context, mode);
            } else if (rulesChoice) {
                handOver();
            }
            if (!addRun(cur, &w, lineBits, colour, from, from + r1) ||
                !addRun(cur, &w, lineBits, colour ^ 1, from + r1, from + r1 + r2))
                return STATUS_BAD_STREAM;
            a0 = from + r1 + r2;
            continue;
        }

        // A pass to b2 (b2 < a1 <= lineBits for every pass; one to the edge is not plain) or a
        // vertical mode to a1; without branches on which, that the code makes unpredictable.
        const bool pass = mode == MODE_PASS;
        const int32_t a1 = b1 + MODE_VERTICAL_ZERO - mode;
        if (!(pass ? chosenPass(b2, lineBits) : plainVertical(a0, a1, lineBits))) return STATUS_BAD_STREAM;
        if (rulesChoice && (pass || chosenVertical(a0, a1, b2, lineBits))) [[likely]] {
            status = encodeNext<MODE_SYMBOLS>(encoder, &models[*context], mode);
            if (status != STATUS_OK) return status;
            *context = nextModeContext(*context, mode);
        } else if (rulesChoice) {
            handOver();
        }
        const int32_t to = pass ? b2 : a1;
        if (!addRun(cur, &w, lineBits, colour, from, to)) return STATUS_BAD_STREAM;
        pb += pass ? 1 : 0;
        colour ^= pass ? 0 : 1;
        a0 = to;
    } while (a0 < lineBits);
    endChangeList(cur, w);
    return STATUS_OK;
}

} // namespace

int32_t createG4Save(G4Save* save, const CoderState* state, G4Source source, void* context) {
    *save = G4Save{};
    save->input.source = source;
    save->input.context = context;
    save->input.block = static_cast<uint8_t*>(hostAllocate(G4_INPUT_BLOCK));
    save->prevChanges = static_cast<int32_t*>(hostAllocate(CHANGE_LIST_BYTES));
    save->curChanges = static_cast<int32_t*>(hostAllocate(CHANGE_LIST_BYTES));
    save->row = static_cast<uint8_t*>(hostAllocate(static_cast<uint32_t>(state->lineBytes) + 1));
    if (save->input.block == nullptr || save->prevChanges == nullptr || save->curChanges == nullptr ||
        save->row == nullptr) {
        destroyG4Save(save);
        return STATUS_NO_MEMORY;
    }
    seedChangeList(save->prevChanges);
    return STATUS_OK;
}

void destroyG4Save(G4Save* save) {
    for (void* block : {static_cast<void*>(save->input.block), static_cast<void*>(save->prevChanges),
                        static_cast<void*>(save->curChanges), static_cast<void*>(save->row)})
        if (block != nullptr) hostFree(block);
    *save = G4Save{};
}

namespace {

[[gnu::always_inline]] inline int32_t fromG4RowWith(CoderState* state, G4Save* save, CoderBuild build) {
    G4Peek peek{save->input.bits, save->input.held};
    SymbolEncoder encoder = openSymbolEncoder(state);
    int32_t context = modeContext(state->prevMode, state->lastMode);
    G4Handover handover{};
    int32_t status = readRowWith(save, &peek, &encoder, &context, state->lineBits, &handover);
    save->input.bits = peek.bits;
    save->input.held = peek.held;
    closeSymbolEncoder(encoder);
    state->prevMode = context / MODE_SYMBOLS;
    state->lastMode = context % MODE_SYMBOLS;
    if (status != STATUS_OK) return status;
    if (handover.a0 < state->lineBits) {
        // Another encoder's choice: the row and the row above it as pixels, for the row encoder.
        paint(save->prevChanges, state->refLine, state->lineBytes);
        paint(save->curChanges, save->row, state->lineBytes);
        status = encodeRowFromBuilt(state, save->row, handover.a0, handover.colour, build);
        ++save->fallbackRows;
        if (status != STATUS_OK) return status;
    }
    int32_t* const done = save->curChanges;
    save->curChanges = save->prevChanges;
    save->prevChanges = done;
    return STATUS_OK;
}

KEVO_SHIFT_FEATURES int32_t fromG4RowWithShiftFeatures(CoderState* state, G4Save* save) {
    return fromG4RowWith(state, save, CoderBuild::SHIFT_FEATURES);
}

} // namespace

int32_t transcodeRowFromG4Built(CoderState* state, G4Save* save, CoderBuild build) {
    if (build == CoderBuild::SHIFT_FEATURES && SHIFT_FEATURES_BUILT && shiftFeaturesRun())
        return fromG4RowWithShiftFeatures(state, save);
    return fromG4RowWith(state, save, CoderBuild::BASELINE);
}

int32_t transcodeRowFromG4(CoderState* state, G4Save* save) {
    return transcodeRowFromG4Built(state, save, CoderBuild::SHIFT_FEATURES);
}

} // namespace kevo
