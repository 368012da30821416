// The per-call coding state: the file and its block buffer, the row geometry, the 83 adaptive
// models, the mode history, the arithmetic coder's registers and the byte being (un)packed.
// One exists per fltSave or fltLoad call; it owns everything hung on it.
#pragma once

#include <cstdint>

#include "coder/frequency_model.h"

namespace kevo {

inline constexpr uint32_t CODE_TOP = 0x20000;
inline constexpr uint32_t CODE_HALF = 0x10000;
inline constexpr uint32_t CODE_QUARTER = 0x8000;
inline constexpr uint32_t CODE_THREE_QUARTERS = 0x18000;

inline constexpr int32_t MODEL_COUNT = 83;
inline constexpr int32_t MODE_MODELS = 81;      // slots 0..80: context prevMode * 9 + lastMode
inline constexpr int32_t WHITE_RUN_MODEL = 81;  // run lengths of colour 0
inline constexpr int32_t BLACK_RUN_MODEL = 82;  // run lengths of colour 1
inline constexpr int32_t INITIAL_MODE = 4;      // vertical 0: the history of a new state

inline constexpr int32_t CHANGE_LIST_ENTRIES = 32768;
inline constexpr uint32_t CHANGE_LIST_BYTES = CHANGE_LIST_ENTRIES * 4;

struct CoderState {
    int32_t file;
    uint32_t bufferSize;     // capacity of ioBuffer; also the size of every read request
    uint8_t* refLineBlock;   // save: lineBytes + 1 bytes, the first 0, the rest refLine
    uint8_t* refLine;        // save: the packed reference row
    int32_t* prevChanges;    // load: ChangeList of the previous row
    int32_t* curChanges;     // load: ChangeList of the row being decoded
    uint8_t* ioBuffer;
    uint32_t ioPos;          // next free byte (save) or next unread byte (load)
    uint32_t ioCount;        // load: valid bytes in ioBuffer
    int32_t lineBits;
    int32_t lineBytes;
    FrequencyModel models[MODEL_COUNT];
    int32_t lastMode;
    int32_t prevMode;
    uint32_t low;            // inclusive lower bound of the coding interval
    uint32_t high;           // exclusive upper bound
    uint32_t value;          // decoder: the 17-bit window of the stream
    int32_t pendingBits;     // encoder: follow bits owed
    uint8_t bitByte;
    uint8_t bitMask;
};

// Allocates the record, the I/O buffer and the models (slots 0..80 with 9 symbols, then 82 and
// 81 with 104). On failure frees everything allocated so far, stores null and returns
// STATUS_NO_MEMORY.
int32_t createCoderState(CoderState** state, int32_t file, int32_t lineBits, uint32_t bufferSize);

// Frees the row buffers present, every model, the I/O buffer and the record. Does not close
// the file.
void destroyCoderState(CoderState* state);

// Reference bit operations: pack one bit (most significant first, a full buffer written to the
// file when the next byte needs room) and take one bit (the file read a block at a time).
int32_t putBit(CoderState* state, int bit);
int32_t getBit(CoderState* state, int* bit);

// Out-of-line halves of the in-line bit I/O: write the full buffer, read the next block.
int32_t flushBlock(CoderState* state);
int32_t refillBlock(CoderState* state);

} // namespace kevo
