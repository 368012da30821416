// Rows and what they code to, for the row encoder's and the row decoder's tests, which run the
// same table in opposite directions: the (model slot, symbol) pairs of small packed images,
// the whole streams of a few more, and a pixel-by-pixel reference encoder that gives the pairs
// of any image from the definitions of the changing elements.
#pragma once

#include <cstdint>
#include <vector>

namespace testing_support {

using Bytes = std::vector<uint8_t>;
using Pixels = std::vector<uint8_t>; // one 0/1 per pixel

struct Pair {
    int32_t slot;
    int32_t symbol;
    friend bool operator==(const Pair&, const Pair&) = default;
};

struct KnownRows {
    const char* what;
    int32_t width;
    std::vector<Bytes> rows; // packed; padding bits may be set
    std::vector<Pair> pairs; // every row's, from a new state
};
const std::vector<KnownRows>& knownRows();

struct KnownStream {
    int32_t width;
    std::vector<Bytes> rows;
    Bytes stream; // terminated
};
const std::vector<KnownStream>& knownStreams();

// The pixels [0, width) of a packed row.
Pixels pixelsOf(int32_t width, const Bytes& packed);

// Appends the pairs of rows as the format codes them: the mode history picks the mode model;
// a run length is make-up symbols of 2560 while 2624 or more remain, one more make-up symbol
// of 64 times 1 to 39 where 64 or more remain, and a terminating symbol.
struct ReferenceEncoder {
    int32_t prevMode;
    int32_t lastMode;
    std::vector<Pair> pairs;

    ReferenceEncoder();
    void mode(int32_t mode);
    void run(int32_t colour, int32_t length);
    void horizontal(int32_t colour, int32_t first, int32_t second);
    // One row against the row above (the same width).
    void row(const Pixels& coding, const Pixels& reference);
    // Rows from the first, against an all-0 row above it.
    void rows(const std::vector<Pixels>& image);
};

} // namespace testing_support
