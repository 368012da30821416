// UTF-8 checks, terminal masking and base64.
#include "text.h"

#include <unistd.h>

#include <array>
#include <cstdint>

namespace kevo_tool {
namespace {

// The length of the well-formed UTF-8 character at `text[i]` and its code point, or 0 for a
// byte that starts none (overlong forms, surrogates and values past U+10FFFF included).
size_t utf8Character(const std::string& text, size_t i, uint32_t& codePoint) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    size_t length = 0;
    uint32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) length = 2, minimum = 0x80, codePoint = lead & 0x1Fu;
    else if ((lead & 0xF0) == 0xE0) length = 3, minimum = 0x800, codePoint = lead & 0x0Fu;
    else if ((lead & 0xF8) == 0xF0) length = 4, minimum = 0x10000, codePoint = lead & 0x07u;
    else return 0;
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (byte(i + k) & 0x3Fu);
    }
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
    return length;
}

constexpr char BASE64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

std::string forTerminal(const std::string& text, int fd) {
    if (::isatty(fd) != 1) return text;
    std::string shown;
    shown.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        uint32_t codePoint = 0;
        const size_t length = utf8Character(text, i, codePoint);
        if (length == 0) {
            const auto c = static_cast<unsigned char>(text[i++]);
            shown += c >= 0x80 && c <= 0x9F ? '?' : static_cast<char>(c);
        } else if (codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F)) {
            shown += '?';
            i += length;
        } else {
            shown.append(text, i, length);
            i += length;
        }
    }
    return shown;
}

bool isUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        uint32_t codePoint = 0;
        const size_t length = utf8Character(text, i, codePoint);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string base64Encode(const std::string& bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (i + 1 < bytes.size()) group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
        text += BASE64[(group >> 18) & 63];
        text += BASE64[(group >> 12) & 63];
        text += i + 1 < bytes.size() ? BASE64[(group >> 6) & 63] : '=';
        text += i + 2 < bytes.size() ? BASE64[group & 63] : '=';
    }
    return text;
}

std::optional<std::string> base64Decode(const std::string& text) {
    std::array<int, 256> value{};
    value.fill(-1);
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(BASE64[i])] = i;
    if (text.size() % 4 != 0) return std::nullopt;
    std::string bytes;
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const size_t padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
        uint32_t group = 0;
        for (size_t k = 0; k < 4; ++k) {
            const int digit = k >= 4 - padding ? 0 : value[static_cast<unsigned char>(text[i + k])];
            if (digit < 0) return std::nullopt;
            group = (group << 6) | static_cast<uint32_t>(digit);
        }
        bytes += static_cast<char>(group >> 16);
        if (padding < 2) bytes += static_cast<char>((group >> 8) & 0xFF);
        if (padding < 1) bytes += static_cast<char>(group & 0xFF);
    }
    return bytes;
}

} // namespace kevo_tool
