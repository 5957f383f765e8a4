/*
 * Writes files on POSIX so that the target holds either its old content or all of the new.
 * AtomicFileWriter opens a new temporary sibling with O_EXCL, append writes into it, and commit
 * syncs it, closes it, renames it over the target and then syncs the folder. abort, which the
 * destructor also runs, removes whatever is left. append_to_file_durably syncs bytes added in
 * place. Failures come back as French texts: a fixed prefix and the system's message.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "atomic_file_platform.hpp"
#include "kavori/common/hex.hpp"
#include "kavori/common/system_error.hpp"

namespace kavori {
namespace {

constexpr std::string_view kFolderFailure = "Création dossier impossible : ";
constexpr std::string_view kWriteFailure = "Écriture fichier impossible : ";

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::string failure(std::string_view prefix, int code) {
  return std::string(prefix) + system_message(code);
}

}  // namespace

// Creates missing folders one by one so that each new one gets `mode`.
std::optional<std::string> create_folders(const std::filesystem::path& folder, mode_t mode) {
  // Builds the path part by part: for "/a/b", mkdir runs on "/", "/a" and "/a/b", and an EEXIST at
  // any step counts as already present.
  std::filesystem::path current;
  for (const auto& part : folder) {
    current /= part;
    if (::mkdir(current.c_str(), mode) != 0 && errno != EEXIST) {
      return failure(kFolderFailure, errno);
    }
  }
  // EEXIST also hides a plain file in the way, so stat confirms a folder; the mode then applies to
  // the last folder even when it already existed.
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return failure(kFolderFailure, errno);
  if (!S_ISDIR(info.st_mode)) return failure(kFolderFailure, ENOTDIR);
  ::chmod(folder.c_str(), mode);
  return std::nullopt;
}

namespace {

// A short name, whatever the length of the final one, so that a name near the system's limit
// still gets its temporary sibling.
std::string temporary_name() {
  std::string random = random_lower_hex(8);
  if (random.empty()) {
    // No random source: the process and a counter still keep names apart; O_EXCL does the rest.
    static std::atomic<unsigned> sequence{0};
    random = std::to_string(::getpid()) + "-" + std::to_string(sequence.fetch_add(1));
  }
  return ".kavori-" + random + ".tmp";
}

bool write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    // write may take fewer bytes than asked, so the loop resumes after the written prefix; a call
    // interrupted by a signal is retried.
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(std::filesystem::path path, mode_t file_mode)
    : path_(std::move(path)), file_mode_(file_mode) {}

AtomicFileWriter::~AtomicFileWriter() {
  abort();
}

std::optional<std::string> AtomicFileWriter::open() {
  const auto folder =
      path_.parent_path().empty() ? std::filesystem::path(".") : path_.parent_path();
  // Up to 16 names are tried; only a clash with an existing name (EEXIST) moves on to the next
  // one, and any other error stops at once.
  for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
    temporary_ = folder / temporary_name();
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, file_mode_);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    // The error is saved first, and the name is cleared so that abort never unlinks a file this
    // writer did not create.
    const int code = errno;
    temporary_.clear();
    return failure(kWriteFailure, code);
  }
  return std::nullopt;
}

std::optional<std::string> AtomicFileWriter::append(std::string_view bytes) {
  if (fd_ < 0) return failure(kWriteFailure, EBADF);
  if (!write_all(fd_, bytes)) return failure(kWriteFailure, errno);
  size_ += bytes.size();
  return std::nullopt;
}

std::optional<std::string> AtomicFileWriter::commit() {
  if (fd_ < 0) return failure(kWriteFailure, EBADF);
  // Any later failure closes and unlinks the temporary file, leaving the target as it was.
  const auto fail = [&](int code) {
    abort();
    return std::optional<std::string>(failure(kWriteFailure, code));
  };
  // The data must be on disk before the rename publishes it, or a crash could leave the new name
  // on an empty or partial file.
  if (::fsync(fd_) != 0) return fail(errno);
  // fd_ becomes -1 before close runs, so abort never closes the descriptor a second time.
  const int closed = ::close(std::exchange(fd_, -1));
  if (closed != 0) return fail(errno);
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) return fail(errno);
  // The temporary name no longer exists after the rename; clearing it keeps the destructor's abort
  // from unlinking anything.
  temporary_.clear();
  // The rename itself must reach the disk too.
  const auto folder =
      path_.parent_path().empty() ? std::filesystem::path(".") : path_.parent_path();
  FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() >= 0) ::fsync(directory.get());
  return std::nullopt;
}

std::optional<std::string> append_to_file_durably(const std::filesystem::path& path,
                                                  std::string_view bytes, mode_t file_mode) {
  // The existing file is tried first, to learn whether a new name gets created and the folder
  // needs a sync too.
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  bool created = false;
  if (file.get() < 0 && errno == ENOENT) {
    file =
        FileDescriptor(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, file_mode));
    created = true;
  }
  if (file.get() < 0) return failure(kWriteFailure, errno);
  if (!write_all(file.get(), bytes)) return failure(kWriteFailure, errno);
  if (::fdatasync(file.get()) != 0) return failure(kWriteFailure, errno);
  if (created) {
    // The new name must reach the disk too.
    const auto folder =
        path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0) ::fsync(directory.get());
  }
  return std::nullopt;
}

// Can run any number of times: each step checks its state and resets it.
void AtomicFileWriter::abort() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

}  // namespace kavori
