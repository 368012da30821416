/*
 * Builds and frees the state of one coding call and moves whole blocks between its buffer and the
 * file. Creation zeroes the record first, so a failed set-up can tell from null pointers and zero
 * symbol counts what there is to free. The bit reader and writer call the block functions when the
 * buffer runs out, and share ioPos with them.
 */
#include "coder/coder_state.h"

#include <kevo/status.h>
#include <kevo/host_kernel.h>

#include <cstring>

namespace kevo {
namespace {

void freeModelArrays(FrequencyModel* model) {
    if (model->symbolCount != 0) releaseModel(model);
}

int32_t failCreation(CoderState* record) {
    if (record->ioBuffer) hostFree(record->ioBuffer);
    for (FrequencyModel& model : record->models) freeModelArrays(&model);
    hostFree(record);
    return STATUS_NO_MEMORY;
}

} // namespace

int32_t createCoderState(CoderState** state, int32_t file, int32_t lineBits, uint32_t bufferSize,
                         std::span<const ModelSetup> plan) {
    *state = nullptr;
    auto* record = static_cast<CoderState*>(hostAllocate(sizeof(CoderState)));
    if (record == nullptr) return STATUS_NO_MEMORY;
    // Zeros also start the bit I/O: ioCount 0 makes the first take read a block, and bitMask 0
    // means no partial byte.
    std::memset(record, 0, sizeof *record);
    record->file = file;
    record->lineBits = lineBits;
    // Widened so that a width near the int32 limit cannot overflow; same result otherwise.
    record->lineBytes = static_cast<int32_t>((static_cast<int64_t>(lineBits) + 7) / 8);
    record->bufferSize = bufferSize;
    record->ioBuffer = static_cast<uint8_t*>(hostAllocate(bufferSize));
    if (record->ioBuffer == nullptr) return failCreation(record);
    for (const ModelSetup& setup : plan)
        if (initModel(&record->models[setup.slot], setup.symbols) != STATUS_OK) return failCreation(record);
    // low is already 0, so the interval starts as the full 17-bit range, 0 to 0x1FFFF.
    record->high = CODE_TOP;
    *state = record;
    return STATUS_OK;
}

void destroyCoderState(CoderState* state) {
    if (state->refLineBlock) hostFree(state->refLineBlock);
    if (state->prevChanges) hostFree(state->prevChanges);
    if (state->curChanges) hostFree(state->curChanges);
    for (FrequencyModel& model : state->models) freeModelArrays(&model);
    hostFree(state->ioBuffer);
    hostFree(state);
}

int32_t flushBlock(CoderState* state) {
    const uint32_t count = state->ioPos;
    // A short write counts as failure and leaves ioPos unchanged.
    if (hostWrite(state->file, state->ioBuffer, static_cast<int32_t>(count)) != static_cast<int32_t>(count))
        return STATUS_FILE_WRITE;
    state->ioPos = 0;
    return STATUS_OK;
}

int32_t refillBlock(CoderState* state) {
    const int32_t got = hostRead(state->file, state->ioBuffer, static_cast<int32_t>(state->bufferSize));
    // A read of 0 bytes fails like an error, while a short block is accepted.
    if (got <= 0) return STATUS_FILE_READ;
    state->ioCount = static_cast<uint32_t>(got);
    state->ioPos = 0;
    return STATUS_OK;
}


} // namespace kevo
