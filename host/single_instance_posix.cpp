#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include "kavori/common/system_error.hpp"
#include "single_instance.hpp"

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

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

struct SingleInstance::State {
  Descriptor lock;
  Descriptor listener;
  // Written to once to end the listening thread.
  Descriptor wake_read;
  Descriptor wake_write;
  std::string listen_failure;
  PresentRequest on_present;
  PresentGate gate;
  std::thread thread;

  State(int lock_fd, int listen_fd, std::string failure, PresentRequest present)
      : lock(lock_fd),
        listener(listen_fd),
        listen_failure(std::move(failure)),
        on_present(std::move(present)) {}

  void listen() {
    for (;;) {
      pollfd entries[2] = {{listener.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
      const int ready = ::poll(entries, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || entries[1].revents != 0) return;
      const Descriptor connection(
          ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (connection.get() < 0) continue;
      if (on_present) {
        on_present(gate.next_request());
        if (!gate.wait()) return;
      }
      (void)::send(connection.get(), &kPresented, 1, MSG_NOSIGNAL);
    }
  }
};

SingleInstance::SingleInstance(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<SingleInstance> SingleInstance::acquire(const std::filesystem::path& data_folder,
                                                        PresentRequest on_present) {
  const auto lock_path = data_folder / "kavori.lock";
  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // A folder where no lock can be made is reported by the web view's own start; the window
  // then runs without the guard rather than not at all.
  if (lock_fd < 0) {
    return std::unique_ptr<SingleInstance>(new SingleInstance(
        std::make_unique<State>(-1, -1, last_system_message(), std::move(on_present))));
  }
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock_fd);
    return nullptr;
  }
  // Written before listening: an asker that reached the channel reads this holder's number.
  // Without it a later start cannot offer to close a hung window; it still sees it is open.
  const std::string number = std::to_string(::getpid()) + "\n";
  if (::ftruncate(lock_fd, 0) == 0) (void)!::pwrite(lock_fd, number.data(), number.size(), 0);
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
  auto state = std::make_unique<State>(lock_fd, listen_fd, failure, std::move(on_present));
  int wake[2];
  if (listen_fd >= 0 && ::pipe2(wake, O_CLOEXEC) == 0) {
    state->wake_read = Descriptor(wake[0]);
    state->wake_write = Descriptor(wake[1]);
    State& listening = *state;
    state->thread = std::thread([&listening] { listening.listen(); });
  } else if (listen_fd >= 0) {
    state->listen_failure = last_system_message();
    state->listener = Descriptor();
  }
  return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(state)));
}

SingleInstance::Answer SingleInstance::ask_holder_to_present(
    const std::filesystem::path& data_folder, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  socklen_t length = 0;
  const sockaddr_un address = socket_address(data_folder, length);
  for (;;) {
    // Non-blocking: a holder whose queue of requests is full makes connect() wait for ever.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return {false, false, last_system_message()};
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
      const int code = errno;
      ::close(fd);
      // Nobody listens yet: the holder took its lock and is still starting. Queue full: the
      // holder has not taken the earlier requests.
      if ((code == ECONNREFUSED || code == EAGAIN) && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      if (code == EAGAIN) return {false, true, system_message(ETIMEDOUT)};
      return {false, false, system_message(code)};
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
        answer.silent = ready == 0;
        answer.reason = ready == 0 ? system_message(ETIMEDOUT) : last_system_message();
        break;
      }
      char byte = 0;
      const ssize_t got = ::recv(fd, &byte, 1, 0);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      answer.reached = got == 1 && byte == kPresented;
      if (!answer.reached) answer.reason = got < 0 ? last_system_message() : system_message(EPIPE);
      break;
    }
    ::close(fd);
    return answer;
  }
}

std::optional<std::uint64_t> SingleInstance::holder_process(
    const std::filesystem::path& data_folder) {
  std::ifstream file(data_folder / "kavori.lock");
  std::string line;
  if (!std::getline(file, line)) return std::nullopt;
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), number);
  if (error != std::errc() || end != line.data() + line.size() || number == 0) return std::nullopt;
  return number;
}

namespace {

// The program a process runs; empty when it cannot be read (gone, or another user's).
std::string program_of(const std::string& process) {
  std::error_code ec;
  std::string target = std::filesystem::read_symlink("/proc/" + process + "/exe", ec).string();
  if (ec) return {};
  // A program replaced on disk since it started (an update, a rebuild) is still the same one.
  constexpr std::string_view kDeleted = " (deleted)";
  if (target.size() > kDeleted.size() && target.ends_with(kDeleted)) {
    target.resize(target.size() - kDeleted.size());
  }
  return target;
}

// The state letter of a process or thread ("R", "S", "T" stopped, "Z" ended...); 0 when gone.
char state_of(const std::string& stat_path) {
  std::ifstream stat(stat_path);
  std::string line;
  std::getline(stat, line);
  const auto closing = line.rfind(')');
  return closing != std::string::npos && closing + 2 < line.size() ? line[closing + 2] : '\0';
}

// Gone, or ended and waiting for its parent to collect it. Its first thread ends before the
// others, and what it held (the lock) goes only with the last one.
bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  const std::string folder = "/proc/" + std::to_string(pid);
  if (state_of(folder + "/stat") != 'Z') return false;
  std::error_code ec;
  for (const auto& thread : std::filesystem::directory_iterator(folder + "/task", ec)) {
    const char state = state_of((thread.path() / "stat").string());
    if (state != '\0' && state != 'Z' && state != 'X') return false;
  }
  return true;
}

bool wait_gone(pid_t pid, std::chrono::steady_clock::time_point until) {
  while (!process_gone(pid)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace

SingleInstance::EndResult SingleInstance::end_holder(const std::filesystem::path& data_folder,
                                                     std::chrono::milliseconds timeout) {
  const auto number = holder_process(data_folder);
  if (!number || *number > static_cast<std::uint64_t>(INT32_MAX) ||
      *number == static_cast<std::uint64_t>(::getpid())) {
    return {Ending::failed, "son numéro de processus est inconnu"};
  }
  const auto pid = static_cast<pid_t>(*number);
  const std::string holder = program_of(std::to_string(pid));
  const std::string self = program_of("self");
  if (holder.empty() || self.empty() || holder != self) {
    if (process_gone(pid)) return {Ending::ended, {}};
    return {Ending::not_this_program, {}};
  }
  const auto until = std::chrono::steady_clock::now() + timeout;
  // Asked first; a window that does not even take that is stopped outright, as is a stopped
  // process at once (it takes no signal but that one until it runs again).
  if (state_of("/proc/" + std::to_string(pid) + "/stat") != 'T') {
    if (::kill(pid, SIGTERM) != 0 && errno != ESRCH) return {Ending::failed, last_system_message()};
    if (wait_gone(pid,
                  std::min(until, std::chrono::steady_clock::now() + std::chrono::seconds(2)))) {
      return {Ending::ended, {}};
    }
  }
  if (::kill(pid, SIGKILL) != 0 && errno != ESRCH) return {Ending::failed, last_system_message()};
  if (wait_gone(pid, until)) return {Ending::ended, {}};
  return {Ending::failed, system_message(ETIMEDOUT)};
}

bool SingleInstance::listening() const {
  return state_->listener.get() >= 0;
}

const std::string& SingleInstance::listen_failure() const {
  return state_->listen_failure;
}

SingleInstance::~SingleInstance() {
  if (state_->thread.joinable()) {
    state_->gate.stop();
    const char stop = 0;
    (void)!::write(state_->wake_write.get(), &stop, 1);
    state_->thread.join();
  }
}

}  // namespace kavori
