// Format names and extensions.
#include "format_names.h"

#include <array>
#include <cctype>

namespace kevo_tool {
namespace {

std::string lowered(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The extension of the last component of `path`, lower case, without its dot; empty for none.
std::string extensionOf(const std::string& path) {
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size() ||
        dot == (slash == std::string::npos ? 0 : slash + 1))
        return "";
    return lowered(path.substr(dot + 1));
}

// Formats of pictures and documents that other programs write, by extension.
constexpr std::array<const char*, 28> OTHER_IMAGES = {
    "pgm", "ppm", "pnm", "pam", "pfm", "jpg", "jpeg", "jpe", "jp2", "j2k", "jpx", "jxl", "gif", "bmp",
    "webp", "heic", "heif", "avif", "ico", "tga", "pcx", "xbm", "xpm", "svg", "ps",  "eps", "djvu", "jbig2"};

} // namespace

std::optional<FileFormat> formatNamed(const std::string& name) {
    const std::string word = lowered(name);
    if (word == "kevo") return FileFormat::Kevo;
    if (word == "pbm") return FileFormat::Pbm;
    if (word == "tiff" || word == "tif") return FileFormat::Tiff;
    if (word == "png") return FileFormat::Png;
    if (word == "pdf") return FileFormat::Pdf;
    return std::nullopt;
}

std::optional<FileFormat> formatOfName(const std::string& path) {
    const std::string extension = extensionOf(path);
    return extension.empty() ? std::nullopt : formatNamed(extension);
}

bool namedForAnImageFormat(const std::string& path) {
    const std::string extension = extensionOf(path);
    if (extension.empty()) return false;
    if (const auto format = formatNamed(extension)) return *format != FileFormat::Kevo;
    for (const char* other : OTHER_IMAGES)
        if (extension == other) return true;
    return false;
}

const char* formatWord(FileFormat format) {
    switch (format) {
    case FileFormat::Kevo: return "kevo";
    case FileFormat::Pbm: return "pbm";
    case FileFormat::Tiff: return "tiff";
    case FileFormat::Png: return "png";
    case FileFormat::Pdf: return "pdf";
    }
    return "pbm";
}

const char* formatExtension(FileFormat format) { return format == FileFormat::Tiff ? "tif" : formatWord(format); }

std::string unknownFormat(const std::string& name) { return "unknown format '" + name + "' (pbm, tiff, png or pdf)"; }

} // namespace kevo_tool
