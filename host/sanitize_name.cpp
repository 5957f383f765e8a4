/*
 * Maps a name to a single path component: each byte outside a small ASCII set becomes "_", and a
 * whole valid UTF-8 sequence collapses into one "_". Outer spaces and dots are then trimmed, and a
 * result that is empty or still holds ".." yields the fallback.
 */
#include "sanitize_name.hpp"

namespace kavori {

namespace {

bool is_kept(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
         c == '_' || c == '-' || c == '.';
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Length in bytes of the UTF-8 sequence starting with `lead`, so that one character (not one
// byte) becomes one "_". Malformed bytes count as one character each.
std::size_t sequence_length(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t want = 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    want = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    want = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    want = 4;
  }
  // A sequence cut short by the end of the text, or holding a byte outside 10xxxxxx, counts as one
  // byte, so "é" (0xC3 0xA9) gives one "_" while a lone 0xC3 before "a" gives "_a".
  if (at + want > text.size()) return 1;
  for (std::size_t i = 1; i < want; ++i) {
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 1;
  }
  return want;
}

}  // namespace

std::string sanitize_name(std::string_view text, std::string_view fallback) {
  std::string replaced;
  replaced.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (is_kept(c)) {
      replaced.push_back(static_cast<char>(c));
      ++i;
    } else {
      replaced.push_back('_');
      i += sequence_length(text, i);
    }
  }
  std::string_view view = replaced;
  while (!view.empty() && is_space(view.front())) view.remove_prefix(1);
  while (!view.empty() && is_space(view.back())) view.remove_suffix(1);
  while (!view.empty() && view.front() == '.') view.remove_prefix(1);
  while (!view.empty() && view.back() == '.') view.remove_suffix(1);
  // For example "a..b" survives trimming unchanged and so returns the fallback.
  if (view.empty() || view.find("..") != std::string_view::npos) return std::string(fallback);
  return std::string(view);
}

}  // namespace kavori
