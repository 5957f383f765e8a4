/*
 * Small text helpers for the server: comparing secrets, SHA-256 digests and random tokens as
 * lowercase hex, and UTC timestamps with milliseconds. The hashing and random helpers throw
 * runtime_error when the crypto layer gives no result.
 */
#include "kavori/lan/text.hpp"

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "kavori/common/crypto.hpp"

namespace kavori {

bool secrets_equal(std::string_view stored, std::string_view given) {
  // An empty stored secret never matches, not even an empty one. After the length check, the loop
  // reads every byte whatever the first difference, ORing each XOR into diff.
  if (stored.empty() || stored.size() != given.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    diff |= static_cast<unsigned char>(stored[i] ^ given[i]);
  }
  return diff == 0;
}

std::string sha256_hex(std::string_view data) {
  const auto digest = sha256_digest(data);
  if (!digest) throw std::runtime_error("SHA-256 indisponible");
  return to_lower_hex(*digest);
}

std::string new_session_token() {
  // 32 random bytes, written as 64 lowercase hex characters.
  const auto bytes = random_bytes(32);
  if (!bytes) throw std::runtime_error("source aléatoire indisponible");
  return to_lower_hex(*bytes);
}

std::string iso_utc_ms(std::int64_t epoch_ms) {
  // A negative time reads as the epoch; 1500 gives "1970-01-01T00:00:01.500Z".
  if (epoch_ms < 0) epoch_ms = 0;
  // The calendar of <chrono> rather than gmtime_r, which the Windows C library lacks.
  using namespace std::chrono;
  const sys_time<milliseconds> instant{milliseconds(epoch_ms)};
  const auto day = floor<days>(instant);
  const year_month_day date(day);
  const hh_mm_ss time(instant - day);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                static_cast<int>(time.subseconds().count()));
  return buffer;
}

}  // namespace kavori
