/*
 * Runs one program with CreateProcessW. The given variables are set in this process's own
 * environment, which the child inherits because no environment block is passed. Two pipes carry
 * standard input and output, and standard error is the caller's own. A separate thread writes the
 * input and closes its end, while this thread reads output until ReadFile fails or returns
 * nothing. Then it waits for the child's exit code.
 */
#include <windows.h>

#include <thread>

#include "desktop_services.hpp"
#include "kavori/common/wide_text.hpp"
#include "run_program.hpp"

namespace kavori::testing_support {

ProgramRun run_program(const std::string& program, const std::string& input,
                       const std::vector<std::pair<std::string, std::string>>& environment) {
  ProgramRun run;
  for (const auto& [name, value] : environment) {
    SetEnvironmentVariableW(wide_from_utf8(name).c_str(), wide_from_utf8(value).c_str());
  }
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE child_input = nullptr, to_child = nullptr, from_child = nullptr, child_output = nullptr;
  if (CreatePipe(&child_input, &to_child, &inheritable, 0) == 0) return run;
  if (CreatePipe(&from_child, &child_output, &inheritable, 0) == 0) {
    CloseHandle(child_input);
    CloseHandle(to_child);
    return run;
  }
  // Only the child's ends may be inherited. If the child also held to_child, its standard input
  // would never reach end of file.
  SetHandleInformation(to_child, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(from_child, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = child_input;
  startup.hStdOutput = child_output;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  std::wstring command_line = windows_command_line({program});
  const bool started = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &process) != 0;
  // Without these closes, the parent would keep the output pipe's write end open, and ReadFile
  // would block even after the child exits.
  CloseHandle(child_input);
  CloseHandle(child_output);
  // Written from a thread of its own: a large input would otherwise fill the pipe while the
  // child waits for its output to be read.
  std::thread writer([&] {
    DWORD written = 0;
    std::size_t offset = 0;
    while (started && offset < input.size() &&
           WriteFile(to_child, input.data() + offset, static_cast<DWORD>(input.size() - offset),
                     &written, nullptr) != 0) {
      offset += written;
    }
    CloseHandle(to_child);
  });
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(from_child, chunk, sizeof chunk, &got, nullptr) != 0 && got > 0) {
    run.output.append(chunk, got);
  }
  writer.join();
  CloseHandle(from_child);
  if (!started) return run;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exit_code = 0;
  GetExitCodeProcess(process.hProcess, &exit_code);
  run.exit_code = static_cast<int>(exit_code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return run;
}

}  // namespace kavori::testing_support
