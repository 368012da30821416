// The names of the formats the tool writes, one rule for every command: what -f/--format
// takes and which format an output's extension names. An output's name never claims a format
// it does not hold.
#pragma once

#include <optional>
#include <string>

namespace kevo_tool {

enum class FileFormat { Kevo, Pbm, Tiff, Png, Pdf };

// The format that --format names, in any case: kevo, pbm, tiff (or tif), png, pdf.
std::optional<FileFormat> formatNamed(const std::string& name);

// The format that the extension of `path` names (.kevo, .pbm, .tif, .tiff, .png, .pdf, in any
// case), or nothing.
std::optional<FileFormat> formatOfName(const std::string& path);

// True when the extension of `path` is that of an image or document format other than KEVO (one
// above, or .jpg, .gif, .pgm and the like): a KEVO file under that name would be taken for one.
bool namedForAnImageFormat(const std::string& path);

// The name --format takes for it ("tiff"), and its extension ("tif").
const char* formatWord(FileFormat format);
const char* formatExtension(FileFormat format);

// "unknown format 'NAME' (pbm, tiff, png or pdf)": the words for a name formatNamed refuses.
std::string unknownFormat(const std::string& name);

} // namespace kevo_tool
