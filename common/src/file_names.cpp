#include "kavori/common/file_names.hpp"

#include "kavori/common/text.hpp"

namespace kavori {

namespace {

bool is_kept(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
         c == '_' || c == '-' || c == '.';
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
  while (!view.empty() && view.back() == '.') view.remove_suffix(1);
  if (view.empty() || view.find("..") != std::string_view::npos) return std::string(fallback);
  return std::string(view);
}

}  // namespace kavori
