#include "single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

namespace kavori {

namespace {

// An abstract socket name (no file to clean up after a crash), one per user and data folder.
sockaddr_un socket_address(const std::filesystem::path& data_folder, socklen_t& length) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = "kavori-" + std::to_string(::getuid()) + "-" +
                           std::to_string(std::hash<std::string>{}(data_folder.string()));
  address.sun_path[0] = '\0';
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return address;
}

}  // namespace

std::unique_ptr<SingleInstance> SingleInstance::acquire(const std::filesystem::path& data_folder) {
  const auto lock_path = data_folder / "kavori.lock";
  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // A folder where no lock can be made is reported by the web view's own start; the window
  // then runs without the guard rather than not at all.
  if (lock_fd < 0) return std::unique_ptr<SingleInstance>(new SingleInstance(-1, -1));
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock_fd);
    return nullptr;
  }
  int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  socklen_t length = 0;
  const sockaddr_un address = socket_address(data_folder, length);
  // A previous window of this folder that is ending releases its lock before its socket (the
  // kernel closes descriptors in order), so the name may still be taken for a moment.
  int bound = -1;
  for (int attempt = 0; listen_fd >= 0 && attempt < 40; ++attempt) {
    bound = ::bind(listen_fd, reinterpret_cast<const sockaddr*>(&address), length);
    if (bound == 0 || errno != EADDRINUSE) break;
    ::usleep(50 * 1000);
  }
  if (listen_fd >= 0 && (bound != 0 || ::listen(listen_fd, 4) != 0)) {
    ::close(listen_fd);
    listen_fd = -1;
  }
  return std::unique_ptr<SingleInstance>(new SingleInstance(lock_fd, listen_fd));
}

bool SingleInstance::ask_holder_to_present(const std::filesystem::path& data_folder) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  socklen_t length = 0;
  const sockaddr_un address = socket_address(data_folder, length);
  const bool sent = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
                    ::send(fd, "1", 1, MSG_NOSIGNAL) == 1;
  ::close(fd);
  return sent;
}

bool SingleInstance::take_request() {
  if (listen_fd_ < 0) return false;
  const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

SingleInstance::~SingleInstance() {
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

}  // namespace kavori
