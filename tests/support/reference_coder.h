// The module's coding operations one at a time: a symbol, a bit. The module itself codes whole
// rows with its registers in locals (symbol_encoder.h, symbol_decoder.h, bit_writer.h,
// bit_reader.h); these are the references that the coder's tests hold those to, and the units
// of the coder's micro-benchmark. They are not part of the module's libraries.
#pragma once

#include <cstdint>

#include "coder/coder_state.h"
#include "coder/frequency_model.h"

namespace kevo {

// Codes `symbol` (0..symbolCount-1) with `model`. Returns STATUS_OK or STATUS_FILE_WRITE when
// a full block could not be written (the model is then not updated).
int32_t encodeSymbol(CoderState* state, FrequencyModel* model, int32_t symbol);

// Decodes one symbol of `model` into *symbol. STATUS_OK or STATUS_FILE_READ when the stream
// ends (or a read fails) before the bits the symbol needs (the model is then not updated).
int32_t decodeSymbol(CoderState* state, FrequencyModel* model, int32_t* symbol);

// Reference bit operations: pack one bit (most significant first, a full buffer written to the
// file when the next byte needs room) and take one bit (the file read a block at a time).
int32_t putBit(CoderState* state, int bit);
int32_t getBit(CoderState* state, int* bit);

} // namespace kevo
