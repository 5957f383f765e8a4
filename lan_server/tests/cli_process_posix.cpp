/*
 * Starts the program with fork and execl, with its standard input and output joined to two pipes
 * and LOCALAPPDATA set only in the child. The parent keeps the pipe ends as stdio streams. The
 * destructor closes the input first, polls 100 times at 20 ms (two seconds), then kills the child.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "cli_process.hpp"

namespace kavori::testing {

struct CliProcess::Impl {
  pid_t pid = -1;
  FILE* input = nullptr;
  FILE* output = nullptr;
};

CliProcess::CliProcess(const std::string& executable, const std::filesystem::path& data_root)
    : impl_(std::make_unique<Impl>()) {
  int to_child[2], from_child[2];
  // If either pipe fails, pid stays -1 and both streams stay null, so running() is false.
  // O_CLOEXEC drops the original pipe ends at exec, so only the dup2 copies on 0 and 1 remain.
  if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
  impl_->pid = ::fork();
  if (impl_->pid == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    ::setenv("LOCALAPPDATA", data_root.c_str(), 1);
    ::execl(executable.c_str(), executable.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  // The parent has just closed its copy of the child's write end, so fgets sees end of stream once
  // the child exits.
  impl_->input = ::fdopen(to_child[1], "w");
  impl_->output = ::fdopen(from_child[0], "r");
}

CliProcess::~CliProcess() {
  if (impl_->input != nullptr) std::fclose(impl_->input);
  if (impl_->pid > 0) {
    int status = 0;
    for (int i = 0; i < 100 && ::waitpid(impl_->pid, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A second check is needed because the loop may end after 100 polls without the child having
    // exited.
    if (::waitpid(impl_->pid, &status, WNOHANG) == 0) {
      ::kill(impl_->pid, SIGKILL);
      ::waitpid(impl_->pid, &status, 0);
    }
  }
  if (impl_->output != nullptr) std::fclose(impl_->output);
}

void CliProcess::kill_now() {
  if (impl_->pid <= 0) return;
  ::kill(impl_->pid, SIGKILL);
  int status = 0;
  ::waitpid(impl_->pid, &status, 0);
  // Setting pid to -1 makes the destructor and any later kill_now skip the process.
  impl_->pid = -1;
}

bool CliProcess::running() const {
  return impl_->pid > 0 && impl_->input != nullptr && impl_->output != nullptr;
}

bool CliProcess::write(std::string_view text) {
  if (impl_->input == nullptr) return false;
  // Each write is flushed so the child sees the text at once, not when the stdio buffer fills.
  const bool written = std::fwrite(text.data(), 1, text.size(), impl_->input) == text.size();
  return std::fflush(impl_->input) == 0 && written;
}

std::string CliProcess::read_line() {
  std::string line;
  char buffer[65536];
  // fgets stops at a newline or after 65535 characters, so a longer line is joined across several
  // calls.
  while (impl_->output != nullptr && std::fgets(buffer, sizeof buffer, impl_->output) != nullptr) {
    line += buffer;
    if (!line.empty() && line.back() == '\n') break;
  }
  return line;
}

}  // namespace kavori::testing
