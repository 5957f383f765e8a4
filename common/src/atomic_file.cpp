/*
 * Writes a whole file through AtomicFileWriter, so that readers see either the old content or all
 * of the new one, and reads a file back whole as raw bytes.
 */
#include "kavori/common/atomic_file.hpp"

#include <fstream>
#include <sstream>

#include "atomic_file_platform.hpp"

namespace kavori {

std::optional<std::string> write_file_atomically(const std::filesystem::path& path,
                                                 std::string_view content,
                                                 AtomicWriteOptions options) {
  // A bare file name has no parent, so its folder is the current one; folders are created only
  // when the options give a mode for them.
  const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  if (options.folder_mode) {
    if (auto error = create_folders(folder, *options.folder_mode)) return error;
  }
  AtomicFileWriter writer(path, options.file_mode);
  if (auto error = writer.open()) return error;
  if (auto error = writer.append(content)) return error;
  return writer.commit();
}

std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(content).str();
}

}  // namespace kavori
