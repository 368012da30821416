// The codecs the benchmark compares, behind one interface: kevo through its entry points with
// the in-memory kernel, CCITT G4 through libtiff (one strip, in memory), and JBIG1 through
// jbigkit (sequential, one layer). Each encode and decode does the whole job a host would do:
// from packed rows to the coded bytes and back into a packed bitmap.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "images.h"

namespace bench {

struct Encoded {
    std::vector<uint8_t> bytes; // what the codec produced: a kevo file, a TIFF file, a JBIG BIE
    uint64_t payload = 0;       // the coded data alone: the whole file, or the G4 strip of a TIFF
};

struct Codec {
    const char* name;
    // Encodes `image` into `out` (its buffers are reused). False with a message on failure.
    bool (*encode)(const Image& image, Encoded& out, std::string& error);
    // Decodes `in` into `out`, whose geometry and bits are already sized for the image.
    bool (*decode)(const Encoded& in, Image& out, std::string& error);
};

const Codec& kevoCodec();
const Codec& g4Codec();
const Codec& jbigCodec();

// kevo with rows streamed: saves `height` rows taken from `source` (row y is source row
// y % source.height) into the kernel file `file`; loads `height` rows from `file` into
// `target`, row y into target row y % target.height. The kevo status (1 is success).
int32_t kevoSave(const Image& source, int32_t height, const std::string& file);
int32_t kevoLoad(const std::string& file, int32_t width, int32_t height, Image& target);

} // namespace bench
