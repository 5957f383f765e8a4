/*
 * Reads members of JSON values tolerantly: when the value is not an object, the key is missing or
 * the type differs, each reader gives an empty, absent, false or default result rather than
 * throwing. The number readers clamp. ms_member saturates at the int64 limits, safe_count accepts
 * only integers from 0 to 2^53-1, and stored_version defaults to 1 and caps large versions at
 * 2^53-1.
 */
#include "json_fields.hpp"

#include <climits>
#include <cmath>

namespace kavori {

// A non-text member gives "" just like an empty text; has_text_member tells the two apart.
std::string text_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

bool has_text_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return false;
  const auto it = object.find(key);
  return it != object.end() && it->is_string();
}

bool is_true(const Json& object, std::string_view key) {
  if (!object.is_object()) return false;
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

std::optional<std::int64_t> ms_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  // A parsed non-negative integer may be held as unsigned, so anything above INT64_MAX is clamped
  // here.
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    return value > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX
                                                         : static_cast<std::int64_t>(value);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  const double value = it->get<double>();
  // Only NaN compares unequal to itself.
  if (!(value == value)) return std::nullopt;
  // 9.2e18 lies just below 2^63, about 9.223e18, so the cast below stays in range; infinities
  // clamp too. Fractions are cut toward zero, so 1500.9 gives 1500 and -1.5 gives -1.
  if (value >= 9.2e18) return INT64_MAX;
  if (value <= -9.2e18) return INT64_MIN;
  return static_cast<std::int64_t>(value);
}

// Floats are refused even when whole, so 5.0 counts as absent, as do negatives.
std::optional<std::int64_t> safe_count(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v <= static_cast<std::uint64_t>(kMaxSafeVersion)) return static_cast<std::int64_t>(v);
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v >= 0 && v <= kMaxSafeVersion) return v;
  }
  return std::nullopt;
}

std::optional<std::int64_t> safe_count_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return safe_count(*it);
}

bool is_whole_number_past_safe_range(const Json& value) {
  if (value.is_number_unsigned()) {
    return value.get<std::uint64_t>() > static_cast<std::uint64_t>(kMaxSafeVersion);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>() > kMaxSafeVersion;
  if (value.is_number_float()) {
    const double v = value.get<double>();
    return v > 9'007'199'254'740'991.0 && std::floor(v) == v;
  }
  return false;
}

std::int64_t stored_version(const Json& record) {
  if (!record.is_object()) return 1;
  const auto it = record.find("version_enregistrement");
  if (it == record.end()) return 1;
  if (auto version = safe_count(*it)) return *version;
  // An unsigned value reaching here is already past the bound, because safe_count took every
  // unsigned within it. So -3, 7.0 or a text give 1, while 1e20 gives kMaxSafeVersion.
  const bool too_large = (it->is_number_unsigned()) ||
                         (it->is_number_integer() && it->get<std::int64_t>() > kMaxSafeVersion) ||
                         (it->is_number_float() && it->get<double>() > 9'007'199'254'740'991.0);
  return too_large ? kMaxSafeVersion : 1;
}

}  // namespace kavori
