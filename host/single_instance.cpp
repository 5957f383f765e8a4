#include "single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

#include "kavori/common/system_error.hpp"

namespace kavori {

namespace {

// The byte a holder sends back once it has brought its window forward.
constexpr char kPresented = '1';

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
  if (lock_fd < 0) {
    return std::unique_ptr<SingleInstance>(new SingleInstance(-1, -1, last_system_message()));
  }
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock_fd);
    return nullptr;
  }
  int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  std::string failure;
  if (listen_fd < 0) failure = last_system_message();
  socklen_t length = 0;
  const sockaddr_un address = socket_address(data_folder, length);
  // A previous window of this folder that is ending may release its lock before its socket
  // (the kernel closes a killed process's descriptors in order), so the name may still be
  // taken for a moment.
  int bound = -1;
  for (int attempt = 0; listen_fd >= 0 && attempt < 40; ++attempt) {
    bound = ::bind(listen_fd, reinterpret_cast<const sockaddr*>(&address), length);
    if (bound == 0 || errno != EADDRINUSE) break;
    ::usleep(50 * 1000);
  }
  if (listen_fd >= 0 && (bound != 0 || ::listen(listen_fd, 8) != 0)) {
    failure = last_system_message();
    ::close(listen_fd);
    listen_fd = -1;
  }
  return std::unique_ptr<SingleInstance>(new SingleInstance(lock_fd, listen_fd, failure));
}

SingleInstance::Answer SingleInstance::ask_holder_to_present(
    const std::filesystem::path& data_folder, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  socklen_t length = 0;
  const sockaddr_un address = socket_address(data_folder, length);
  for (;;) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {false, last_system_message()};
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
      const int code = errno;
      ::close(fd);
      // Nobody listens yet: the holder took its lock and is still starting.
      if (code == ECONNREFUSED && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      return {false, system_message(code)};
    }
    // The request is the connection itself; the holder answers one byte once its window is
    // forward. Waiting for that byte, rather than writing to a peer that may already have
    // closed, is what makes the answer reliable.
    Answer answer;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd readable{fd, POLLIN, 0};
      const int ready = ::poll(&readable, 1, left > 0 ? static_cast<int>(left) : 0);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) {
        answer.reason = ready == 0 ? system_message(ETIMEDOUT) : last_system_message();
        break;
      }
      char byte = 0;
      const ssize_t got = ::recv(fd, &byte, 1, 0);
      if (got < 0 && errno == EINTR) continue;
      answer.reached = got == 1 && byte == kPresented;
      if (!answer.reached) answer.reason = got < 0 ? last_system_message() : system_message(EPIPE);
      break;
    }
    ::close(fd);
    return answer;
  }
}

bool SingleInstance::take_request() {
  if (listen_fd_ < 0) return false;
  const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return false;
  (void)::send(fd, &kPresented, 1, MSG_NOSIGNAL);
  ::close(fd);
  return true;
}

SingleInstance::~SingleInstance() {
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

}  // namespace kavori
