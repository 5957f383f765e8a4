// Durable file writes for `wifi_state.json`.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kavori {

// Writes a temporary file in the same folder (mode 0600), flushes it to disk and renames it
// over `path`; the folder is created with mode 0700. Returns an error text on failure.
std::optional<std::string> write_file_atomically(const std::filesystem::path& path,
                                                 std::string_view content);

std::optional<std::string> read_text_file(const std::filesystem::path& path);

}  // namespace kavori
