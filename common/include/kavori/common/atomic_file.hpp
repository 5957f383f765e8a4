// Whole-file replacement that never leaves a half-written file under the final name.
#pragma once

#include <sys/types.h>

#include <cstdint>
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

// A file written in pieces: the pieces go to a temporary file with a short name in the folder of
// `path` (which must exist), and commit() puts the whole file in place at once, as
// write_file_atomically does. Until then nothing appears under the final name; a writer dropped
// or aborted before its commit removes its temporary file. Failure texts are those of
// write_file_atomically. One writer is used by one thread at a time.
class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(std::filesystem::path path, mode_t file_mode = 0666);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  // Creates the temporary file; first call, once.
  std::optional<std::string> open();
  std::optional<std::string> append(std::string_view bytes);
  // Flushes, renames over the final path and flushes the folder. The writer is done after it,
  // whatever the outcome (a failed commit removes the temporary file).
  std::optional<std::string> commit();
  // Removes the temporary file; nothing is written under the final name.
  void abort();

  const std::filesystem::path& path() const { return path_; }
  std::uint64_t size() const { return size_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path temporary_;
  mode_t file_mode_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Appends `bytes` at the end of `path` (created with `file_mode` when missing, its folder must
// exist) and flushes the file to the disk before returning. A crash may leave the end of the
// last append torn, never an earlier one. Returns the French failure text of
// write_file_atomically.
std::optional<std::string> append_to_file_durably(const std::filesystem::path& path,
                                                  std::string_view bytes, mode_t file_mode = 0666);

// The whole file, or nothing when it cannot be read.
std::optional<std::string> read_text_file(const std::filesystem::path& path);

}  // namespace kavori
