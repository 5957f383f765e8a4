// Random bytes and SHA-256 from the system's cryptographic provider: the kernel and OpenSSL's
// libcrypto on Linux, BCrypt on Windows.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kavori {

// `count` bytes from the system's cryptographic random source; nothing when it cannot be read.
std::optional<std::string> random_bytes(std::size_t count);

// The 32 bytes of the SHA-256 digest of `data`; nothing when the provider fails.
std::optional<std::string> sha256_digest(std::string_view data);

}  // namespace kavori
