#include "filter/save_setup.h"

#include <kevo/host_kernel.h>
#include <kevo/status.h>

#include <cstring>

#include "rows/mode_symbols.h"

namespace kevo {

static_assert(SAVE_FLAGS == (HOST_OPEN_BINARY | HOST_OPEN_TRUNCATE | HOST_OPEN_CREATE | HOST_OPEN_READ_WRITE));

int32_t writeHeader(int32_t file, const FileHeader& header) {
    uint8_t bytes[HEADER_SIZE];
    writeFileHeader(header, bytes);
    return hostWrite(file, bytes, HEADER_SIZE) == HEADER_SIZE ? STATUS_OK : STATUS_FILE_WRITE;
}

int32_t setUpEncoding(CoderState** encoding, int32_t file, int32_t lineBits) {
    *encoding = nullptr;
    CoderState* state = nullptr;
    const int32_t status = createRowState(&state, file, lineBits, SAVE_BUFFER_SIZE);
    if (status != STATUS_OK) return status;
    const uint32_t lineBytes = static_cast<uint32_t>(state->lineBytes);
    state->refLineBlock = static_cast<uint8_t*>(hostAllocate(lineBytes + 1));
    if (state->refLineBlock == nullptr) {
        destroyCoderState(state);
        return STATUS_NO_MEMORY;
    }
    state->refLineBlock[0] = 0;
    state->refLine = state->refLineBlock + 1;
    std::memset(state->refLine, 0, lineBytes);
    state->bitMask = 0x80;
    *encoding = state;
    return STATUS_OK;
}

} // namespace kevo
