// Helpers of the C API's tests: the corpus pages with their reference files, a generated page
// for tests that must run without the corpus, and encode/decode through kevo.h into vectors.
#pragma once

#include <kevo/kevo.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace api_testing {

using testing_support::Image;

struct ReferencePage {
    std::string name;
    Image image;                   // the PBM's pixels (1 = black = colour 1)
    std::vector<uint8_t> kevo;     // the same page saved at 300 x 300 dpi, white 0 and black 1
};

// Every corpus page that has a reference file (empty when the corpus is absent).
const std::vector<ReferencePage>& referencePages();

// A page of text-like strokes and a few solid blocks, `width` x `height`, the same every time.
Image generatedPage(int32_t width, int32_t height, uint32_t seed = 1);

// kevoEncode of the image (null settings: the defaults); the status goes to *status.
std::vector<uint8_t> encode(const Image& image, int* status, const KevoSettings* settings = nullptr);

struct Decoded {
    int status = 0;
    KevoInfo info{};
    int32_t rowsDecoded = 0;
    Image image;
};

// kevoDecodeInto a buffer of rows without padding.
Decoded decode(const std::vector<uint8_t>& bytes);

// A new, empty folder of this process's own under the test's temporary folder, so that test
// programs of several builds running at once never share one.
std::filesystem::path scratchDir(const std::string& name);

inline const uint8_t* bytesOf(const std::vector<uint8_t>& bytes) { return bytes.data(); }

} // namespace api_testing
