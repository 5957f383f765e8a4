#include "kavori/common/file_names.hpp"

#include "kavori/common/text.hpp"

namespace kavori {

namespace {

bool is_kept(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
         c == '_' || c == '-' || c == '.';
}

// The device names Windows reserves in every folder, whatever the extension after them ("NUL.pdf"
// is the null device there, and "COM1 .txt" a serial port).
bool is_reserved_device_name(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  const std::string lower = ascii_lower(stem);
  if (lower == "con" || lower == "prn" || lower == "aux" || lower == "nul") return true;
  return lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) &&
         lower[3] >= '1' && lower[3] <= '9';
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
      continue;
    }
    // One "_" per character, as a UTF-8 reader sees characters: a malformed byte is one.
    replaced.push_back('_');
    const std::size_t length = utf8_sequence_length(text, i);
    i += length == 0 ? 1 : length;
  }
  std::string_view view = trim(replaced);
  while (!view.empty() && view.front() == '.') view.remove_prefix(1);
  // Windows drops trailing dots and spaces from a name it creates: the name returned must be the
  // one on disk.
  while (!view.empty() && (view.back() == '.' || is_ascii_space(view.back())))
    view.remove_suffix(1);
  if (view.empty() || view.find("..") != std::string_view::npos || is_reserved_device_name(view)) {
    return std::string(fallback);
  }
  return std::string(view);
}

}  // namespace kavori
