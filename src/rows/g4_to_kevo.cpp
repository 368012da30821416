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

// The code word at the top of the input in `table` (peeking `Peek` bits), taken; its symbol, or
// -1 where no code word of the table starts or the code has ended.
template <int32_t Peek, size_t Size>
[[gnu::always_inline]] inline int32_t takeWord(G4Input* in, const std::array<G4Entry, Size>& table, int32_t* status) {
    if (in->held < 32) [[unlikely]] {
        *status = refill(in);
        if (*status != STATUS_OK) return -1;
    }
    const G4Entry entry = table[static_cast<uint32_t>(in->bits >> (WORD_BITS - Peek))];
    if (entry.length == 0 || entry.length > in->held) return -1;
    in->bits <<= entry.length;
    in->held -= entry.length;
    return entry.symbol;
}

// A run length of `colour`: make-up words, then a terminating word; at most `limit`.
[[gnu::always_inline]] inline int32_t takeRun(G4Input* in, int32_t colour, int32_t limit, int32_t* length) {
    const auto& table = colour ? G4_BLACK_TABLE : G4_WHITE_TABLE;
    int32_t total = 0;
    for (;;) {
        int32_t status = STATUS_OK;
        const int32_t symbol = takeWord<G4_RUN_PEEK>(in, table, &status);
        if (symbol < 0) return status != STATUS_OK ? status : STATUS_BAD_STREAM;
        if (symbol <= MAX_TERMINATING) {
            total += symbol;
            break;
        }
        total += (symbol - MAX_TERMINATING) * MAKEUP_UNIT;
        if (total > limit) return STATUS_BAD_STREAM;
    }
    if (total > limit) return STATUS_BAD_STREAM;
    *length = total;
    return STATUS_OK;
}

// The packed pixels of a ChangeList of changes.
void paint(const int32_t* changes, uint8_t* row, int32_t lineBytes) {
    if (lineBytes > 0) std::memset(row, 0, static_cast<size_t>(lineBytes));
    for (int32_t j = 1; changes[j] != CHANGE_END; j += 2)
        for (int32_t x = changes[j]; x < changes[j + 1]; ++x) row[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
}

// The symbols of a row whose modes are chosen, coded as the row encoder codes them: the mode
// symbols, and for a horizontal mode its two run lengths, a0's colour first.
[[gnu::always_inline]] inline int32_t codeSymbols(CoderState* state, const int32_t* symbols, int32_t count) {
    SymbolEncoder encoder = openSymbolEncoder(state);
    FrequencyModel* const models = state->models;
    int32_t context = modeContext(state->prevMode, state->lastMode);
    int32_t colour = 0;
    int32_t status = STATUS_OK;
    for (int32_t i = 0; i < count && status == STATUS_OK; ++i) {
        const int32_t mode = symbols[i];
        status = encodeNext<MODE_SYMBOLS>(&encoder, &models[context], mode);
        if (status != STATUS_OK) break;
        context = nextModeContext(context, mode);
        if (mode == MODE_HORIZONTAL) {
            status = encodeRunLengthWith(&encoder, &models[runModel(colour)], symbols[i + 1]);
            if (status == STATUS_OK) status = encodeRunLengthWith(&encoder, &models[runModel(colour ^ 1)], symbols[i + 2]);
            i += 2;
        } else if (mode != MODE_PASS) {
            colour ^= 1;
        }
    }
    closeSymbolEncoder(encoder);
    state->prevMode = context / MODE_SYMBOLS;
    state->lastMode = context % MODE_SYMBOLS;
    return status;
}

// Reads one row's code words into save->curChanges and its symbols; *chosen tells whether every
// mode is the rules' choice.
[[gnu::always_inline]] inline int32_t readRow(G4Save* save, int32_t lineBits, int32_t* count, bool* chosen) {
    G4Input* const in = &save->input;
    const int32_t* const prev = save->prevChanges;
    int32_t* const cur = save->curChanges;
    int32_t* const symbols = save->symbols;
    int32_t a0 = -1;
    int32_t colour = 0;
    const int32_t* pb = prev + 1;
    int32_t w = 1;
    int32_t n = 0;
    bool rulesChoice = true;
    cur[0] = CHANGE_START;
    const auto clipped = [lineBits](int32_t position) { return position < lineBits ? position : lineBits; };
    do {
        int32_t status = STATUS_OK;
        const int32_t mode = takeWord<G4_MODE_PEEK>(in, G4_MODE_TABLE, &status);
        if (mode < 0) return status != STATUS_OK ? status : STATUS_BAD_STREAM;
        symbols[n++] = mode;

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
            status = takeRun(in, colour, lineBits, &r1);
            if (status == STATUS_OK) status = takeRun(in, colour ^ 1, lineBits, &r2);
            if (status != STATUS_OK) return status;
            if (!plainHorizontal(a0, r1, r2, lineBits)) return STATUS_BAD_STREAM;
            rulesChoice = rulesChoice && chosenHorizontal(a0, b1, b2, r1, r2, lineBits);
            symbols[n++] = r1;
            symbols[n++] = r2;
            if (!addRun(cur, &w, lineBits, colour, from, from + r1) ||
                !addRun(cur, &w, lineBits, colour ^ 1, from + r1, from + r1 + r2))
                return STATUS_BAD_STREAM;
            a0 = from + r1 + r2;
        } else if (mode == MODE_PASS) {
            // b2 < a1 <= lineBits for every pass; one to the edge is not plain.
            if (!chosenPass(b2, lineBits)) return STATUS_BAD_STREAM;
            if (!addRun(cur, &w, lineBits, colour, from, b2)) return STATUS_BAD_STREAM;
            ++pb;
            a0 = b2;
        } else {
            const int32_t a1 = b1 + MODE_VERTICAL_ZERO - mode;
            if (!plainVertical(a0, a1, lineBits)) return STATUS_BAD_STREAM;
            rulesChoice = rulesChoice && chosenVertical(a0, a1, b2, lineBits);
            if (!addRun(cur, &w, lineBits, colour, from, a1)) return STATUS_BAD_STREAM;
            colour ^= 1;
            a0 = a1;
        }
    } while (a0 < lineBits);
    endChangeList(cur, w);
    *count = n;
    *chosen = rulesChoice;
    return STATUS_OK;
}

} // namespace

int32_t createG4Save(G4Save* save, const CoderState* state, G4Source source, void* context) {
    *save = G4Save{};
    save->input.source = source;
    save->input.context = context;
    const auto lineBits = static_cast<uint32_t>(state->lineBits);
    save->input.block = static_cast<uint8_t*>(hostAllocate(G4_INPUT_BLOCK));
    save->prevChanges = static_cast<int32_t*>(hostAllocate(CHANGE_LIST_BYTES));
    save->curChanges = static_cast<int32_t*>(hostAllocate(CHANGE_LIST_BYTES));
    save->symbols = static_cast<int32_t*>(hostAllocate(12 * (lineBits + 2)));
    save->row = static_cast<uint8_t*>(hostAllocate(static_cast<uint32_t>(state->lineBytes) + 1));
    if (save->input.block == nullptr || save->prevChanges == nullptr || save->curChanges == nullptr ||
        save->symbols == nullptr || save->row == nullptr) {
        destroyG4Save(save);
        return STATUS_NO_MEMORY;
    }
    seedChangeList(save->prevChanges);
    return STATUS_OK;
}

void destroyG4Save(G4Save* save) {
    for (void* block : {static_cast<void*>(save->input.block), static_cast<void*>(save->prevChanges),
                        static_cast<void*>(save->curChanges), static_cast<void*>(save->symbols),
                        static_cast<void*>(save->row)})
        if (block != nullptr) hostFree(block);
    *save = G4Save{};
}

namespace {

[[gnu::always_inline]] inline int32_t fromG4RowWith(CoderState* state, G4Save* save, CoderBuild build) {
    int32_t count = 0;
    bool chosen = false;
    int32_t status = readRow(save, state->lineBits, &count, &chosen);
    if (status != STATUS_OK) return status;
    if (chosen) {
        status = codeSymbols(state, save->symbols, count);
    } else {
        // Another encoder's choice: the row and the row above it as pixels, for the row encoder.
        paint(save->prevChanges, state->refLine, state->lineBytes);
        paint(save->curChanges, save->row, state->lineBytes);
        status = encodeRowBuilt(state, save->row, build);
        ++save->fallbackRows;
    }
    if (status != STATUS_OK) return status;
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
