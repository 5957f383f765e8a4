#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kavori {

// Files too large for one command (a backup can weigh hundreds of megabytes, and its base64
// text would not cross the window's message bridge in one piece) arrive in pieces: begin()
// opens a temporary file beside the final one, append() adds decoded pieces in order, finish()
// puts the whole file in place at once, abort() drops it. Each file is known by a random token.
// Safe to use from several threads; pieces of one file are written in the order they arrive.
class FileUploads {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    // Largest file accepted (bytes once decoded).
    std::uint64_t max_file_bytes = std::uint64_t{4} << 30;
    // Largest base64 text of one piece.
    std::size_t max_piece_base64 = std::size_t{16} << 20;
    // Files being written at once.
    std::size_t max_open = 4;
    // A file untouched this long was abandoned (its page was closed or crashed): it is dropped
    // when another one begins.
    Clock::duration idle_limit = std::chrono::minutes(10);
  };

  struct Failure {
    std::string message;
  };

  explicit FileUploads(Limits limits) : limits_(limits) {}
  FileUploads() : FileUploads(Limits{}) {}
  ~FileUploads();
  FileUploads(const FileUploads&) = delete;
  FileUploads& operator=(const FileUploads&) = delete;

  // `path` is the final path; its folder must exist. Returns the token.
  std::variant<std::string, Failure> begin(const std::filesystem::path& path,
                                           Clock::time_point now = Clock::now());
  // Decodes `base64`, piece number `index` (from 0, one after the other), and adds its bytes.
  // A piece's text is whole base64: its length a multiple of 4, padding ("=") only at its end,
  // and then only in the last piece. Any failure drops the file.
  std::optional<Failure> append(std::string_view token, std::uint64_t index,
                                std::string_view base64, Clock::time_point now = Clock::now());
  // The final path once the file is in place.
  std::variant<std::filesystem::path, Failure> finish(std::string_view token);
  // Drops the file; unknown tokens are ignored.
  void abort(std::string_view token);

  std::size_t open_count() const;

  // Removes the temporary files an earlier run of this host left in `folder` (killed in the
  // middle of a save): those whose name the writers give, older than `older_than`, so that a
  // save in progress in another running copy is left alone. Returns how many went.
  static std::size_t remove_stale_temporaries(const std::filesystem::path& folder,
                                              std::filesystem::file_time_type older_than);

  static constexpr std::string_view kUnknown =
      "Enregistrement par morceaux inconnu ou déjà terminé";

 private:
  struct Upload;
  std::shared_ptr<Upload> find(std::string_view token) const;
  std::shared_ptr<Upload> take(std::string_view token);

  Limits limits_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Upload>, std::less<>> uploads_;
};

// Removes the stale temporary files of saves in `documents` and in each folder directly inside
// it (where documents are saved), untouched for two minutes: a save in progress, in another
// copy of the program, writes its file far more often than that.
std::size_t remove_stale_document_temporaries(const std::filesystem::path& documents);

}  // namespace kavori
