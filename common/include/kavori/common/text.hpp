// Text helpers shared by the host and the LAN server: UTF-8 repair, percent decoding, case and
// white space.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kavori {

// Length of the well-formed UTF-8 sequence starting at `at`, or 0 when the bytes there do not
// start one (overlong forms, surrogates and code points above U+10FFFF are not well formed).
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

// Replaces every byte that does not belong to a well-formed UTF-8 sequence by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

enum class PlusSign { Space, Kept };

// "%XX" becomes the byte, a "%" without two hexadecimal digits stays, "+" becomes a space
// (form and query semantics) unless kept; the result is valid UTF-8.
std::string percent_decode(std::string_view text, PlusSign plus = PlusSign::Space);

std::string ascii_lower(std::string_view text);
bool is_ascii_space(char c);
std::string_view trim(std::string_view text);

// The first `count` code points of a text (a malformed byte counts as one).
std::string first_code_points(std::string_view text, std::size_t count);

// Deepest nesting of arrays and objects in a JSON text (strings skipped). Lets callers refuse a
// text whose value would be too deep to copy or print without exhausting the stack.
std::size_t json_nesting_depth(std::string_view text);

// The same measure over a text that arrives in pieces, fed in order.
class JsonDepthMeter {
 public:
  void feed(std::string_view piece);
  std::size_t deepest() const { return deepest_; }

 private:
  std::size_t depth_ = 0;
  std::size_t deepest_ = 0;
  bool in_string_ = false;
  bool escaped_ = false;
};

}  // namespace kavori
