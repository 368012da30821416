// SHA-256 of a block of bytes as 64 lower-case hex digits (what sha256sum prints), through the
// system's own: OpenSSL's libcrypto on POSIX, CNG (bcrypt) on Windows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

std::string sha256Hex(const std::vector<uint8_t>& bytes);

} // namespace testing_support
