/*
 * Converts bytes to and from hexadecimal text: lower-case encoding, random hex tokens, decoding of
 * a single digit and a strict lower-case check.
 */
#include "kavori/common/hex.hpp"

#include "kavori/common/crypto.hpp"

namespace kavori {

namespace {
constexpr char kDigits[] = "0123456789abcdef";
}

std::string to_lower_hex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    // High nibble first: byte 0xA7 gives "a7".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

std::string random_lower_hex(std::size_t byte_count) {
  const auto bytes = random_bytes(byte_count);
  // A failed random draw yields an empty string rather than an error.
  return bytes ? to_lower_hex(*bytes) : std::string();
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Upper-case digits are refused here, unlike in hex_digit_value.
bool is_lower_hex(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace kavori
