// Runs a program of the build with some standard input and collects its standard output, for the
// tests that drive kavori-host-cli (run_program_posix.cpp, run_program_windows.cpp).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kavori::testing_support {

struct ProgramRun {
  std::string output;
  int exit_code = -1;
};

// Linux: the program's environment is exactly `environment`. Windows: `environment` is added to
// the caller's own, which the system's libraries need there.
ProgramRun run_program(const std::string& program, const std::string& input,
                       const std::vector<std::pair<std::string, std::string>>& environment);

}  // namespace kavori::testing_support
