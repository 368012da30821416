// Netpbm images: PBM (P4, P1), PGM (P5, P2) and PAM (P7).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bitmap.h"

namespace kevo_tool {

bool looksLikePnm(const std::vector<uint8_t>& head);
// Reads the first image of a netpbm file held in memory; throws ToolError. PBM and a PAM of
// tuple type BLACKANDWHITE are bi-level; a PGM or a GRAYSCALE PAM needs a threshold (a pixel
// whose brightness, 0..255, is below it becomes black).
Bitmap readPnm(const std::vector<uint8_t>& file, std::optional<int> threshold);

// How many bytes the first image of a netpbm file takes, judged from the file's first bytes
// (`head`): a raw image ends where its header says, a plain one only where its text ends.
struct PnmExtent {
    enum Kind { NeedMore, Known, Whole } kind = Whole; // NeedMore: the header goes on past `head`
    size_t bytes = 0;                                   // Known: header and samples
};
PnmExtent pnmExtent(const std::vector<uint8_t>& head);

} // namespace kevo_tool
