// Small text and crypto helpers shared by the transport and the API.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kavori {

// Replaces every invalid UTF-8 sequence by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// "%XX" becomes the byte, "+" a space, a lone "%" stays; the result is valid UTF-8.
std::string percent_decode(std::string_view text);

std::string ascii_lower(std::string_view text);
std::string_view trim(std::string_view text);

// The first `count` code points of a valid UTF-8 text.
std::string first_code_points(std::string_view text, std::size_t count);

// Equality without early exit; an empty stored value never matches.
bool secrets_equal(std::string_view stored, std::string_view given);

std::string sha256_hex(std::string_view data);

// 32 bytes from the operating system's random source, as 64 lower-case hex digits.
std::string new_session_token();

bool is_lower_hex64(std::string_view text);

// UTC "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string iso_utc_ms(std::int64_t epoch_ms);

// Folder-name cleaning shared with the host: unsafe characters become "_".
std::string sanitise_name(std::string_view name, std::string_view fallback);

}  // namespace kavori
