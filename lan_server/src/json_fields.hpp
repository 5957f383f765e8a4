// Reading members of the loosely typed JSON documents the server receives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kavori/lan/wifi_json.hpp"

namespace kavori {

inline constexpr std::int64_t kMaxSafeVersion = 9'007'199'254'740'991;  // 2^53 - 1

// The member as text; empty when absent or not a text.
std::string text_member(const Json& object, std::string_view key);

bool has_text_member(const Json& object, std::string_view key);

// True only when the member is the boolean true.
bool is_true(const Json& object, std::string_view key);

// A JSON number as milliseconds (clamped to 64 bits), or nothing when absent or not a number.
std::optional<std::int64_t> ms_member(const Json& object, std::string_view key);

// A non-negative integer no larger than 2^53 - 1; anything else counts as absent.
std::optional<std::int64_t> safe_count(const Json& value);
std::optional<std::int64_t> safe_count_member(const Json& object, std::string_view key);

// A whole number above 2^53 - 1 (an unsigned, an integer or a whole float such as 1e300): a
// version no JSON number carries exactly, refused rather than read as absent.
bool is_whole_number_past_safe_range(const Json& value);

// A stored record version: a non-negative integer, read as 2^53 - 1 when larger (so that a
// version past the bound still wins every comparison), and 1 when absent or of another form.
std::int64_t stored_version(const Json& record);

}  // namespace kavori
