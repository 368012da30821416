#include "filter/load_setup.h"

#include <kevo/host_kernel.h>
#include <kevo/status.h>

#include "coder/arithmetic_decoder.h"
#include "rows/mode_symbols.h"
#include "rows/row_decoder.h"

namespace kevo {
namespace {

inline constexpr uint32_t LARGEST_READ = 0x7FFFFFFF; // reads take an int32 count

} // namespace

int32_t setUpDecoding(CoderState** decoding, int32_t file, int32_t lineBits, uint32_t bufferSize) {
    *decoding = nullptr;
    // A block that no single read can fill is treated like one the host cannot give.
    if (bufferSize > LARGEST_READ) return STATUS_NO_MEMORY;
    CoderState* state = nullptr;
    int32_t status = createRowState(&state, file, lineBits, bufferSize);
    if (status != STATUS_OK) return status;
    state->prevChanges = static_cast<int32_t*>(hostAllocate(CHANGE_LIST_BYTES));
    if (state->prevChanges != nullptr) state->curChanges = static_cast<int32_t*>(hostAllocate(CHANGE_LIST_BYTES));
    if (state->curChanges == nullptr) {
        destroyCoderState(state);
        return STATUS_NO_MEMORY;
    }
    seedChangeList(state->prevChanges);
    status = startDecoding(state);
    if (status != STATUS_OK) {
        destroyCoderState(state);
        return status;
    }
    *decoding = state;
    return STATUS_OK;
}

} // namespace kevo
