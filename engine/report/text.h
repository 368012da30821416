// File names as text: shown on a terminal without the characters that steer it, and written to
// JSON reversibly when they are not UTF-8.
#pragma once

#include <optional>
#include <string>

namespace kevo_tool {

// `text` as it may be shown on `fd`: when that is a terminal, the control characters a file name
// can hold (C0, DEL and C1, which could clear the screen, move the cursor or retitle the window)
// become '?'. A byte of 0x80 to 0x9F outside a UTF-8 character is a C1 control to an 8-bit
// terminal and becomes '?' as well.
std::string forTerminal(const std::string& text, int fd);

// True when `text` is well-formed UTF-8.
bool isUtf8(const std::string& text);

std::string base64Encode(const std::string& bytes);
// Nothing when `text` is not base64.
std::optional<std::string> base64Decode(const std::string& text);

} // namespace kevo_tool
