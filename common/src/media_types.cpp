/*
 * Chooses an HTTP content type from a path's file ending, ignoring case, and falls back to a
 * generic binary type.
 */
#include "kavori/common/media_types.hpp"

#include <array>
#include <string>
#include <utility>

namespace kavori {

std::string_view media_type_for_path(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "application/javascript; charset=utf-8"},
      {".mjs", "application/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".json", "application/json; charset=utf-8"},
      {".woff2", "font/woff2"},
      {".ico", "image/x-icon"},
      {".webmanifest", "application/manifest+json"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  constexpr std::string_view kDefault = "application/octet-stream";
  // Three characters is the shortest ending in the table (".js"), so shorter paths cannot match.
  if (path.size() < 3) return kDefault;
  // A lowered copy makes "Logo.PNG" match ".png" and get image/png.
  std::string lower(path);
  for (auto& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // The first ending that matches wins; a name with no listed ending, such as "notes.md", falls
  // through to the default.
  for (const auto& [ending, type] : kTypes) {
    if (std::string_view(lower).ends_with(ending)) return type;
  }
  return kDefault;
}

}  // namespace kavori
