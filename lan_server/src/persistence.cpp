/*
 * Replaces a file so that readers see either its old content or the whole new one, and reads a
 * text file whole. write_file_atomically creates the missing parent folders as owner-only, writes
 * a temporary file beside the target, flushes it to disk, renames it over the target and flushes
 * the folder; each failure returns a message and unlinks the temporary. FileDescriptor closes its
 * descriptor on every early return unless released.
 */
#include "kavori/lan/persistence.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

namespace kavori {
namespace {

// Owns one descriptor; release() hands it back unclosed, so that the caller can check the result
// of close() itself.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::string system_error() {
  return std::strerror(errno);
}

// Creates missing folders one by one so that each new one gets mode 0700.
std::optional<std::string> create_private_folders(const std::filesystem::path& folder) {
  std::filesystem::path current;
  for (const auto& part : folder) {
    current /= part;
    // EEXIST is accepted so that parts of the path that already exist, its root among them, pass;
    // only folders created here get 0700 from mkdir.
    if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) {
      return "Création dossier impossible : " + system_error();
    }
  }
  struct stat info {};
  // Catches a last part that exists but is not a folder, which mkdir only reported as EEXIST.
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return "Création dossier impossible : " + system_error();
  }
  ::chmod(folder.c_str(), 0700);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> write_file_atomically(const std::filesystem::path& path,
                                                 std::string_view content) {
  const auto folder = path.parent_path();
  if (auto error = create_private_folders(folder)) return error;

  // The process id and a per-process counter keep concurrent writes, from threads or processes,
  // apart, as in "state.json.tmp-4211-0"; O_EXCL refuses a name already taken.
  static std::atomic<unsigned> sequence{0};
  const auto temporary = folder / (path.filename().string() + ".tmp-" + std::to_string(::getpid()) +
                                   "-" + std::to_string(sequence.fetch_add(1)));
  FileDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (file.get() < 0) return "Écriture fichier impossible : " + system_error();

  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t written = ::write(file.get(), data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      const std::string error = system_error();
      ::unlink(temporary.c_str());
      return "Écriture fichier impossible : " + error;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  if (::fsync(file.get()) != 0 || ::close(file.release()) != 0) {
    const std::string error = system_error();
    ::unlink(temporary.c_str());
    return "Écriture fichier impossible : " + error;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string error = system_error();
    ::unlink(temporary.c_str());
    return "Écriture fichier impossible : " + error;
  }
  // The rename itself must reach the disk too.
  FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() >= 0) ::fsync(directory.get());
  return std::nullopt;
}

std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file and a read error both give nothing; an empty file gives an empty string.
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(content).str();
}

}  // namespace kavori
