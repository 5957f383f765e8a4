/*
 * Text helpers built around one UTF-8 validator: utf8_sequence_length checks the sequence at a
 * byte offset, and to_valid_utf8, percent_decode and first_code_points use it to repair or count
 * text. JsonDepthMeter measures bracket nesting in JSON fed in pieces, keeping its string and
 * escape state between calls.
 */
#include "kavori/common/text.hpp"

#include "kavori/common/hex.hpp"

namespace kavori {

// Returns the byte length of a well-formed sequence starting at i, or 0 if it is malformed or
// truncated; i must be below s.size().
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
  // Allowed range of the second byte, narrowed below for lead bytes whose full range would allow
  // overlong forms, surrogates or values past U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    // E0 80 80 would be an overlong form, so E0 needs a second byte of A0 or more.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  const auto b1 = static_cast<unsigned char>(s[i + 1]);
  if (b1 < lo || b1 > hi) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < 0x80 || b > 0xBF) return 0;
  }
  return len;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t len = utf8_sequence_length(bytes, i);
    if (len == 0) {
      // Each bad byte becomes one U+FFFD and the scan resumes at the next byte, so "\xC3(" gives
      // the replacement character followed by "(".
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::string percent_decode(std::string_view text, PlusSign plus) {
  std::string raw;
  raw.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Both digits must exist and be hex: a "%" near the end or before non-hex text, as in "%4" or
    // "%zz", is kept literally.
    if (c == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
        hex_digit_value(text[i + 2]) >= 0) {
      raw.push_back(
          static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2])));
      i += 2;
    } else if (c == '+' && plus == PlusSign::Space) {
      raw.push_back(' ');
    } else {
      raw.push_back(c);
    }
  }
  // Decoded bytes may form broken UTF-8, as "%FF" does, so they are repaired before returning.
  return to_valid_utf8(raw);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

std::string first_code_points(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
    const std::size_t len = utf8_sequence_length(text, i);
    // A malformed byte counts as one code point, which keeps the loop moving.
    i += len == 0 ? 1 : len;
  }
  return std::string(text.substr(0, i));
}

// Brackets inside strings are skipped, so {"a":"[",[1]} reaches depth 2; a closer at depth 0 is
// ignored rather than underflowing.
void JsonDepthMeter::feed(std::string_view piece) {
  for (char c : piece) {
    if (in_string_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        in_string_ = false;
      }
      continue;
    }
    if (c == '"') {
      in_string_ = true;
    } else if (c == '[' || c == '{') {
      if (++depth_ > deepest_) deepest_ = depth_;
    } else if ((c == ']' || c == '}') && depth_ > 0) {
      --depth_;
    }
  }
}

std::size_t json_nesting_depth(std::string_view text) {
  JsonDepthMeter meter;
  meter.feed(text);
  return meter.deepest();
}

}  // namespace kavori
