/*
 * Linux desktop services. Programs are started with posix_spawnp, either detached with a reaper
 * thread or waited for while their standard output is read through a pipe. The documents folder
 * comes from xdg-user-dir, with $HOME/Documents and the temporary folder as fallbacks.
 */
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "desktop_services.hpp"
#include "kavori/common/folders.hpp"
#include "kavori/common/system_error.hpp"

extern char** environ;

namespace kavori {

namespace {

// The pointers borrow each string's storage, so argv must outlive the result; the const_cast is
// there because posix_spawn takes char* const[].
std::vector<char*> to_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::optional<std::string> spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return system_message(EINVAL);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The opened program must not write into the host's own output (the CLI speaks JSON there).
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  auto args = to_argv(argv);
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return system_message(rc);
  // The detached thread waits for the child so it does not linger as a zombie, while the caller
  // returns at once.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return std::nullopt;
}

std::optional<std::string> run_and_capture(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of programs that other threads start; the child's dup2 copy
  // onto stdout does not carry the flag.
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  pid_t pid = 0;
  auto args = to_argv(argv);
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end at once, so read reports end of file once the child's copies
  // are closed.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return std::nullopt;
  }
  std::string out;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(fds[0], chunk, sizeof chunk);
    if (n > 0) {
      out.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The output is dropped unless the child exited normally with status 0.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

std::filesystem::path xdg_documents_folder() {
  const auto home = home_folder();
  // Without a home folder, the temporary folder is used and xdg-user-dir is not run.
  if (!home) return std::filesystem::temp_directory_path();
  if (auto out = run_and_capture({"xdg-user-dir", "DOCUMENTS"})) {
    while (!out->empty() && (out->back() == '\n' || out->back() == '\r')) out->pop_back();
    if (!out->empty() && out->front() == '/') {
      const auto folder = std::filesystem::path(*out).lexically_normal();
      // lexically_normal keeps a trailing separator, so both "/home/u" and "/home/u/" are compared
      // to recognise the "not set" answer.
      if (folder != home->lexically_normal() && folder != (*home / "").lexically_normal()) {
        return folder;
      }
    }
  }
  return *home / "Documents";
}

std::unique_ptr<DesktopServices> make_system_desktop_services() {
  return std::make_unique<XdgDesktopServices>();
}

std::filesystem::path XdgDesktopServices::documents_folder() const {
  return xdg_documents_folder();
}

std::optional<std::string> XdgDesktopServices::open_with_default_application(
    const std::string& target) {
  return spawn_detached({"xdg-open", target});
}

}  // namespace kavori
