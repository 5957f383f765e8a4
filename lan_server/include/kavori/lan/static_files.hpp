// The user interface files served to secondary devices, with the host marker in the page.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kavori/lan/http.hpp"

namespace kavori {

inline constexpr std::string_view kHostMarker = "<meta name=\"kavori-wifi-host\" content=\"1\" />";

struct StaticFile {
  std::string bytes;
  std::string media_type;
};

// Carried-file lookup injected by the host: path (no leading "/") → bytes and media type.
using FileLookup = std::function<std::optional<StaticFile>(std::string_view path)>;

struct StaticFileSource {
  FileLookup find_file;
  // Folder of the built interface read when "index.html" is not carried; none disables it.
  std::optional<std::filesystem::path> dist_folder;
};

// Answers a GET or HEAD for a path that is not an API route.
Response serve_static(const StaticFileSource& source, std::string_view decoded_path);

std::string insert_host_marker(std::string_view page);

}  // namespace kavori
