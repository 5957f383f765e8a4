// The shared decoders with arbitrary bytes: each must end, never read out of bounds, and keep
// its promises (valid UTF-8 out, safe names out, base64 of a decoded text decodes the same).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kavori/common/base64.hpp"
#include "kavori/common/file_names.hpp"
#include "kavori/common/text.hpp"

using namespace kavori;

namespace {

// Walks one sequence at a time; a length of 0 marks bytes that are not UTF-8. Empty text is valid.
bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8_sequence_length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// Padded base64: each three bytes give four characters. One remaining byte gives two characters
// and "==", two give three and "=". For example "Ma" gives 0x4D6100, then "TWE=".
std::string encode_base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out.push_back(kAlphabet[(v >> shift) & 63]);
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned v =
        static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
  }
  return out;
}

}  // namespace

// Any broken promise traps, which the fuzzer reports as a crash for the input that caused it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (!valid_utf8(to_valid_utf8(input))) __builtin_trap();
  if (!valid_utf8(percent_decode(input, PlusSign::Space))) __builtin_trap();
  if (!valid_utf8(percent_decode(input, PlusSign::Kept))) __builtin_trap();
  // Taking at most 80 code points may shorten the text, never lengthen it.
  if (first_code_points(input, 80).size() > input.size()) __builtin_trap();
  (void)json_nesting_depth(input);

  // The name must be either the fallback or a non-empty name with no "..", no "/", no dot at
  // either end, and only ASCII letters, digits, space, '_', '-' and '.'.
  const std::string name = sanitize_name(input, "defaut");
  if (name != "defaut") {
    if (name.empty() || name.find("..") != std::string::npos || name.front() == '.' ||
        name.back() == '.' || name.find('/') != std::string::npos) {
      __builtin_trap();
    }
    for (char c : name) {
      const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == ' ' || c == '_' || c == '-' || c == '.';
      if (!kept) __builtin_trap();
    }
  }

  // The input need not be canonical base64. What it decodes to, encoded again with standard
  // padding, must decode to the same bytes.
  if (auto decoded = decode_base64(input)) {
    const auto again = decode_base64(encode_base64(*decoded));
    if (!again || *again != *decoded) __builtin_trap();
  }
  return 0;
}
