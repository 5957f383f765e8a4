#include <windows.h>
// After windows.h: io.h and fcntl.h then see the wide-character forms.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

#include "atomic_file_platform.hpp"
#include "kavori/common/hex.hpp"
#include "kavori/common/system_error.hpp"

namespace kavori {
namespace {

constexpr std::string_view kFolderFailure = "Création dossier impossible : ";
constexpr std::string_view kWriteFailure = "Écriture fichier impossible : ";

std::string failure(std::string_view prefix, int code) {
  return std::string(prefix) + system_message(code);
}

std::string native_failure(std::string_view prefix, unsigned long code) {
  return std::string(prefix) + native_system_message(code);
}

std::string temporary_name() {
  std::string random = random_lower_hex(8);
  if (random.empty()) {
    static std::atomic<unsigned> sequence{0};
    random = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(sequence.fetch_add(1));
  }
  return ".kavori-" + random + ".tmp";
}

bool write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const auto chunk = static_cast<unsigned int>(
        std::min<std::size_t>(content.size(), std::numeric_limits<int>::max()));
    const int written = ::_write(fd, content.data(), chunk);
    if (written < 0) return false;
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Puts the finished file in place over any earlier one. A reader holding the earlier file (a
// viewer showing the previous document, an indexer, an antivirus scan) makes the replacement
// fail with a sharing or access error for a moment: it is tried again for about a second.
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to,
                  unsigned long& error) {
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) !=
        0) {
      return true;
    }
    error = GetLastError();
    const bool held = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
                      error == ERROR_LOCK_VIOLATION;
    if (!held || attempt >= 20) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

// Windows gives new folders the rights of their parent: there is no mode to apply.
std::optional<std::string> create_folders(const std::filesystem::path& folder, mode_t) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::string(kFolderFailure) + system_message(ec);
  if (!std::filesystem::is_directory(folder, ec)) return failure(kFolderFailure, ENOTDIR);
  return std::nullopt;
}

AtomicFileWriter::AtomicFileWriter(std::filesystem::path path, mode_t file_mode)
    : path_(std::move(path)), file_mode_(file_mode) {}

AtomicFileWriter::~AtomicFileWriter() {
  abort();
}

std::optional<std::string> AtomicFileWriter::open() {
  const auto folder =
      path_.parent_path().empty() ? std::filesystem::path(".") : path_.parent_path();
  // Binary, or the C library would turn every "\n" into "\r\n"; not inherited by the programs
  // the host starts. The only mode Windows knows is read-only, which the owner's write bit
  // decides.
  const int permission = (file_mode_ & 0200) != 0 ? (_S_IREAD | _S_IWRITE) : _S_IREAD;
  for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
    temporary_ = folder / temporary_name();
    fd_ = ::_wopen(temporary_.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                   permission);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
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
  const auto fail = [&](std::string text) {
    abort();
    return std::optional<std::string>(std::move(text));
  };
  if (::_commit(fd_) != 0) return fail(failure(kWriteFailure, errno));
  if (::_close(std::exchange(fd_, -1)) != 0) return fail(failure(kWriteFailure, errno));
  // A folder in the way would only read as "access denied", and never goes away by waiting.
  std::error_code ec;
  if (std::filesystem::is_directory(path_, ec)) return fail(failure(kWriteFailure, EISDIR));
  unsigned long error = 0;
  if (!replace_file(temporary_, path_, error)) return fail(native_failure(kWriteFailure, error));
  temporary_.clear();
  return std::nullopt;
}

std::optional<std::string> append_to_file_durably(const std::filesystem::path& path,
                                                  std::string_view bytes, mode_t file_mode) {
  const int permission = (file_mode & 0200) != 0 ? (_S_IREAD | _S_IWRITE) : _S_IREAD;
  const int fd = ::_wopen(path.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                          permission);
  if (fd < 0) return failure(kWriteFailure, errno);
  std::optional<std::string> outcome;
  if (!write_all(fd, bytes) || ::_commit(fd) != 0) outcome = failure(kWriteFailure, errno);
  if (::_close(fd) != 0 && !outcome) outcome = failure(kWriteFailure, errno);
  return outcome;
}

void AtomicFileWriter::abort() {
  if (fd_ >= 0) ::_close(std::exchange(fd_, -1));
  if (!temporary_.empty()) {
    // A read-only temporary file must lose that attribute before it can go.
    ::_wchmod(temporary_.c_str(), _S_IREAD | _S_IWRITE);
    ::_wunlink(temporary_.c_str());
  }
  temporary_.clear();
}

}  // namespace kavori
