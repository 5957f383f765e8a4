// Paths to and from the UTF-8 texts the page and the JSON files carry. A std::filesystem::path
// made from a std::string reads its bytes in the system's narrow code page on Windows (an "ç"
// becomes two letters), and path::string() may not even hold the name there: these keep UTF-8.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kavori {

std::filesystem::path path_from_utf8(std::string_view text);

std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace kavori
