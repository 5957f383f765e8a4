#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavori {

// One file of the built user interface, carried inside the executable.
struct CarriedFile {
  std::string bytes;       // decompressed content
  std::string media_type;  // as recorded when the file was carried
};

// Looks up a carried file by its path relative to the UI folder ("index.html",
// "assets/index-abc.js"); leading "/" characters are ignored. Paths are matched exactly
// (case-sensitive, no "." or ".." resolution).
std::optional<CarriedFile> find_carried_file(std::string_view path);

// Every carried path, sorted.
std::vector<std::string> carried_file_paths();

}  // namespace kavori
