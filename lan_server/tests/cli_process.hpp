// kavori-host-cli as a child process whose standard input and output are pipes, with
// LOCALAPPDATA naming the data root (cli_process_posix.cpp, cli_process_windows.cpp).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace kavori::testing {

class CliProcess {
 public:
  CliProcess(const std::string& executable, const std::filesystem::path& data_root);
  // Ends its input, gives it two seconds to exit, then kills it.
  ~CliProcess();
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  bool running() const;
  // Kills it at once (SIGKILL, TerminateProcess) and waits for its end: nothing it held in memory
  // reaches the disk.
  void kill_now();
  bool write(std::string_view text);
  // The next line of its output with its "\n"; what is left, or nothing, at the end.
  std::string read_line();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kavori::testing
