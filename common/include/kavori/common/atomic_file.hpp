// Whole-file replacement that never leaves a half-written file under the final name.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kavori {

struct AtomicWriteOptions {
  // Mode of the new file before the process umask applies (the kernel applies it).
  mode_t file_mode = 0666;
  // When set, missing folders are created one by one with this mode (the last one is then set
  // to it exactly); otherwise the folder must exist.
  std::optional<mode_t> folder_mode;
};

// Writes `content` to a temporary file with a short name in the same folder (created with
// O_CREAT | O_EXCL | O_CLOEXEC, so that no other file is ever opened and no umask is read),
// flushes it, renames it over `path` and flushes the folder. Returns the French failure text:
// "Création dossier impossible : " or "Écriture fichier impossible : " followed by the system's
// message. Safe to call from several threads at once.
std::optional<std::string> write_file_atomically(const std::filesystem::path& path,
                                                 std::string_view content,
                                                 AtomicWriteOptions options = {});

// The whole file, or nothing when it cannot be read.
std::optional<std::string> read_text_file(const std::filesystem::path& path);

}  // namespace kavori
