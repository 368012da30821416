#include "rows/g4_transcoder.h"

#include <kevo/host_kernel.h>
#include <kevo/status.h>

#include "rows/g4_choice.h"
#include "rows/row_decoding.h"

namespace kevo {
namespace {

inline int32_t atMost(int32_t position, int32_t lineBits) { return position < lineBits ? position : lineBits; }

// Watches the decoder: while every mode of the row is the one a Group 4 encoder chooses for the
// pixels the decoder makes of it, its code word goes out. `misfit` turns negative at the first
// mode that is not (the row is then written from its changes): one the decoder would clip, a
// vertical or horizontal mode where a pass is due (b2 < a1), a horizontal mode where a vertical
// one is due, or runs that leave no change of colour where the mode puts one. From then on the
// horizontal modes' words are left out; the others' still go out, without a test, and the row's
// code is written again from its start (g4RowBitsBound leaves room for them).
struct G4Watch {
    static constexpr bool WATCHES = true;
    G4Stream out; // the row's code
    int32_t lineBits;
    int32_t misfit;

    [[gnu::always_inline]] void horizontal(int32_t a0, int32_t colour, int32_t b1, int32_t b2, int32_t r1,
                                           int32_t r2) {
        if (!chosenHorizontal(a0, b1, b2, r1, r2, lineBits)) misfit = -1;
        if (misfit >= 0) {
            putG4(&out, G4_MODE_CODES[MODE_HORIZONTAL]);
            putG4Run(&out, colour, r1);
            putG4Run(&out, colour ^ 1, r2);
        }
    }

    // A pass (the next mode puts a1 right of b2) or a vertical mode; without branches on the
    // mode, which the stream makes unpredictable.
    [[gnu::always_inline]] void reference(int32_t mode, int32_t a0, int32_t to, int32_t b2) {
        misfit |= passOrVerticalMisfit(mode == MODE_PASS, a0, to, b2, lineBits);
        const G4Code code = G4_MODE_CODES[static_cast<uint32_t>(mode)];
        putG4(&out, code.bits, code.length);
    }
};

// Whether the decoded list (entries 1..w - 1) holds only changes of colour: they rise, but for
// the empty run at the right edge the row encoder writes.
bool onlyChanges(const int32_t* changes, int32_t w, int32_t lineBits) {
    for (int32_t j = 1; j + 1 < w; ++j)
        if (changes[j] >= changes[j + 1] && !(j + 2 == w && changes[j] == lineBits)) return false;
    return true;
}

// The changes of colour of the decoded list (entries 1..w - 1) into `out`: empty runs left out,
// runs that touch joined; with both sentinels.
void keepChanges(const int32_t* changes, int32_t w, int32_t* out) {
    out[0] = CHANGE_START;
    int32_t n = 1;
    for (int32_t j = 1; j < w; j += 2) {
        const int32_t s = changes[j];
        const int32_t e = changes[j + 1];
        if (s == e) continue;
        if (n > 1 && out[n - 1] == s) {
            out[n - 1] = e;
        } else {
            out[n] = s;
            out[n + 1] = e;
            n += 2;
        }
    }
    endChangeList(out, n);
}

[[gnu::always_inline]] inline int32_t transcodeRowWith(CoderState* state, G4Rows* rows) {
    const int32_t lineBits = state->lineBits;
    const G4Bits start = rows->bits;
    G4Watch watch{openG4Stream(rows->bits), lineBits, rows->referenceTrue ? 0 : -1};
    int32_t w = 0;
    const int32_t status = decodeModes(state, watch, &w);
    if (status != STATUS_OK) return status;
    int32_t* const cur = state->curChanges;
    endChangeList(cur, w);

    if (watch.misfit >= 0) {
        rows->bits = closeG4Stream(watch.out);
        rows->referenceTrue = true;
    } else {
        rows->bits = start;
        // From the row's changes; the reference is the previous row's changes of colour.
        if (rows->truth[0] == nullptr) {
            rows->truth[0] = static_cast<int32_t*>(hostAllocate(CHANGE_LIST_BYTES));
            if (rows->truth[0] != nullptr) rows->truth[1] = static_cast<int32_t*>(hostAllocate(CHANGE_LIST_BYTES));
            if (rows->truth[1] == nullptr) return STATUS_NO_MEMORY;
        }
        const int32_t* reference = rows->referenceTrue ? state->prevChanges : rows->truth[rows->truthSlot];
        const int32_t slot = rows->referenceTrue ? 0 : 1 - rows->truthSlot;
        rows->referenceTrue = onlyChanges(cur, w, lineBits);
        const int32_t* changes = cur;
        if (!rows->referenceTrue) {
            keepChanges(cur, w, rows->truth[slot]);
            changes = rows->truth[slot];
            rows->truthSlot = slot;
        }
        writeG4FromChanges(&rows->bits, reference, changes, lineBits);
        ++rows->fallbackRows;
    }
    state->curChanges = state->prevChanges;
    state->prevChanges = cur;
    return STATUS_OK;
}

KEVO_SHIFT_FEATURES int32_t transcodeRowWithShiftFeatures(CoderState* state, G4Rows* rows) {
    return transcodeRowWith(state, rows);
}

} // namespace

void releaseG4Rows(G4Rows* rows) {
    if (rows->truth[0] != nullptr) hostFree(rows->truth[0]);
    if (rows->truth[1] != nullptr) hostFree(rows->truth[1]);
    rows->truth[0] = rows->truth[1] = nullptr;
}

void writeG4FromChanges(G4Bits* bits, const int32_t* reference, const int32_t* changes, int32_t lineBits) {
    int32_t a0 = -1; // the imaginary pixel before the row
    int32_t colour = 0;
    const int32_t* a = changes + 1;   // the first change of the row right of a0
    const int32_t* b = reference + 1; // the first change of the reference right of a0
    G4Bits out = *bits;
    for (;;) {
        while (*a <= a0) ++a;
        while (*b <= a0) ++b;
        // b1 changes to the colour opposite a0's: a start (odd index) for colour 0, an end for 1.
        const int32_t* const pb = b + (((b - reference) & 1) == colour);
        const int32_t a1 = atMost(*a, lineBits);
        const int32_t b1 = atMost(pb[0], lineBits);
        const int32_t b2 = atMost(pb[1], lineBits);
        if (b2 < a1) {
            putG4(&out, G4_MODE_CODES[MODE_PASS]);
            a0 = b2;
        } else if (b1 - a1 >= -MAX_VERTICAL_OFFSET && b1 - a1 <= MAX_VERTICAL_OFFSET) {
            putG4(&out, G4_MODE_CODES[static_cast<uint32_t>(b1 - a1 + MODE_VERTICAL_ZERO)]);
            a0 = a1;
            colour ^= 1;
        } else {
            const int32_t a2 = atMost(a[1], lineBits);
            putG4(&out, G4_MODE_CODES[MODE_HORIZONTAL]);
            putG4Run(&out, colour, a1 - (a0 < 0 ? 0 : a0));
            putG4Run(&out, colour ^ 1, a2 - a1);
            a0 = a2;
        }
        if (a0 >= lineBits) break;
    }
    *bits = out;
}

int32_t transcodeRowToG4Built(CoderState* state, G4Rows* rows, CoderBuild build) {
    if (build == CoderBuild::SHIFT_FEATURES && SHIFT_FEATURES_BUILT && shiftFeaturesRun())
        return transcodeRowWithShiftFeatures(state, rows);
    return transcodeRowWith(state, rows);
}

int32_t transcodeRowToG4(CoderState* state, G4Rows* rows) {
    return transcodeRowToG4Built(state, rows, CoderBuild::SHIFT_FEATURES);
}

} // namespace kevo
