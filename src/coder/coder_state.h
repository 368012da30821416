// The per-call coding state: the file and its block buffer, the row geometry, the adaptive
// models, the history of the symbols coded last, the arithmetic coder's registers and the byte
// being (un)packed. One exists per fltSave or fltLoad call; it owns everything hung on it.
#pragma once

#include <cstdint>
#include <span>

#include "coder/frequency_model.h"

namespace kevo {

inline constexpr uint32_t CODE_TOP = 0x20000;
inline constexpr uint32_t CODE_HALF = 0x10000;
inline constexpr uint32_t CODE_QUARTER = 0x8000;

// Room for the adaptive models of one call. Which slot holds which alphabet, and in which order
// they are set up, is the plan of the layer that codes with them.
inline constexpr int32_t MODEL_SLOTS = 83;

struct ModelSetup {
    int32_t slot;
    int32_t symbols;
};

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
    FrequencyModel models[MODEL_SLOTS];
    int32_t lastMode;        // the last two symbols of the caller's history, 0 in a new state
    int32_t prevMode;
    uint32_t low;            // inclusive lower bound of the coding interval
    uint32_t high;           // exclusive upper bound
    uint32_t value;          // decoder: the 17-bit window of the stream
    int32_t pendingBits;     // encoder: follow bits owed
    uint8_t bitByte;
    uint8_t bitMask;
};

// Allocates the record, the I/O buffer and the models of `plan`, in the plan's order (a slot
// outside 0..MODEL_SLOTS - 1 or a second setup of one slot is the caller's error). On failure
// frees everything allocated so far, stores null and returns STATUS_NO_MEMORY.
int32_t createCoderState(CoderState** state, int32_t file, int32_t lineBits, uint32_t bufferSize,
                         std::span<const ModelSetup> plan);

// Frees the row buffers present, every model, the I/O buffer and the record. Does not close
// the file.
void destroyCoderState(CoderState* state);

// Out-of-line halves of the in-line bit I/O: write the full buffer, read the next block.
int32_t flushBlock(CoderState* state);
int32_t refillBlock(CoderState* state);

} // namespace kevo
