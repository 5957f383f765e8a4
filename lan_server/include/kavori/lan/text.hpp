// Text and crypto helpers of the transport and the API; the general text helpers come from the
// shared library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kavori/common/hex.hpp"
#include "kavori/common/text.hpp"

namespace kavori {

// Equality without early exit; an empty stored value never matches.
bool secrets_equal(std::string_view stored, std::string_view given);

std::string sha256_hex(std::string_view data);

// 32 bytes from the operating system's random source, as 64 lower-case hex digits.
std::string new_session_token();

inline bool is_lower_hex64(std::string_view text) {
  return is_lower_hex(text, 64);
}

// UTC "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string iso_utc_ms(std::int64_t epoch_ms);

}  // namespace kavori
