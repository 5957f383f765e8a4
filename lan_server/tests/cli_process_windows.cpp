/*
 * Gives the same contract with CreatePipe and CreateProcessW. The child gets its pipe ends as
 * standard input and output, the caller's standard error, and a copy of the caller's environment
 * with LOCALAPPDATA replaced. Output is read in chunks into pending, and read_line returns it one
 * line at a time. The destructor closes the input, waits 2000 ms, and then calls TerminateProcess.
 */
#include <windows.h>

#include <cwchar>
#include <utility>
#include <vector>

#include "cli_process.hpp"

namespace kavori::testing {

struct CliProcess::Impl {
  HANDLE process = nullptr;
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  // Bytes already read but not yet returned; these hold any text after the last newline that was
  // handed out.
  std::string pending;
};

namespace {

// The caller's environment with LOCALAPPDATA replaced, as CreateProcessW takes it.
std::vector<wchar_t> environment_with(const std::wstring& local_app_data) {
  std::vector<wchar_t> block;
  wchar_t* current = GetEnvironmentStringsW();
  // The block is a run of NUL-ended "NAME=value" strings closed by an empty one, and the loop
  // stops at that empty one.
  for (const wchar_t* entry = current; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    // 13 is the length of "LOCALAPPDATA=". The comparison ignores case, so every spelling of the
    // name is dropped.
    if (_wcsnicmp(entry, L"LOCALAPPDATA=", 13) == 0) continue;
    block.insert(block.end(), entry, entry + std::wcslen(entry) + 1);
  }
  FreeEnvironmentStringsW(current);
  const std::wstring added = L"LOCALAPPDATA=" + local_app_data;
  block.insert(block.end(), added.begin(), added.end());
  // The first NUL ends the added entry and the second ends the block.
  block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

}  // namespace

CliProcess::CliProcess(const std::string& executable, const std::filesystem::path& data_root)
    : impl_(std::make_unique<Impl>()) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE child_input = nullptr, child_output = nullptr;
  if (CreatePipe(&child_input, &impl_->input, &inheritable, 0) == 0) return;
  if (CreatePipe(&impl_->output, &child_output, &inheritable, 0) == 0) {
    CloseHandle(child_input);
    return;
  }
  // Without this the child would inherit the parent's ends too, and closing input in the parent
  // would not end the child's input.
  SetHandleInformation(impl_->input, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(impl_->output, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = child_input;
  startup.hStdOutput = child_output;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  // The path may come in the build machine's form ("/work/..."): the absolute form names it on
  // the drive Windows sees it on.
  const std::wstring program = std::filesystem::absolute(executable).wstring();
  // The quotes keep a path with spaces as one argument.
  std::wstring command_line = L"\"" + program + L"\"";
  auto environment = environment_with(data_root.wstring());
  PROCESS_INFORMATION process{};
  // TRUE lets the child inherit the pipe ends. CREATE_UNICODE_ENVIRONMENT is needed because the
  // block is wide characters. If the call fails, process stays null and running() is false.
  if (CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                     CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup,
                     &process) != 0) {
    CloseHandle(process.hThread);
    impl_->process = process.hProcess;
  }
  // The child holds its own copies of these handles, so the parent's copies are closed whether or
  // not it started.
  CloseHandle(child_input);
  CloseHandle(child_output);
}

CliProcess::~CliProcess() {
  if (impl_->input != nullptr) CloseHandle(impl_->input);
  if (impl_->process != nullptr) {
    if (WaitForSingleObject(impl_->process, 2000) != WAIT_OBJECT_0) {
      TerminateProcess(impl_->process, 1);
      WaitForSingleObject(impl_->process, INFINITE);
    }
    CloseHandle(impl_->process);
  }
  if (impl_->output != nullptr) CloseHandle(impl_->output);
}

void CliProcess::kill_now() {
  if (impl_->process == nullptr) return;
  TerminateProcess(impl_->process, 137);
  WaitForSingleObject(impl_->process, INFINITE);
  CloseHandle(impl_->process);
  impl_->process = nullptr;
}

bool CliProcess::running() const {
  return impl_->process != nullptr;
}

bool CliProcess::write(std::string_view text) {
  // WriteFile may write only part of the text, so the loop goes on from the first byte not yet
  // written.
  while (!text.empty()) {
    DWORD written = 0;
    if (WriteFile(impl_->input, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ==
        0) {
      return false;
    }
    text.remove_prefix(written);
  }
  return true;
}

std::string CliProcess::read_line() {
  for (;;) {
    // For example, if pending is "a\nb", this returns "a\n" and leaves "b".
    const auto end = impl_->pending.find('\n');
    if (end != std::string::npos) {
      std::string line = impl_->pending.substr(0, end + 1);
      impl_->pending.erase(0, end + 1);
      return line;
    }
    char chunk[65536];
    DWORD got = 0;
    // A failed read or a read of zero bytes, as at the end of the pipe, returns what is left and
    // empties pending.
    if (ReadFile(impl_->output, chunk, sizeof chunk, &got, nullptr) == 0 || got == 0) {
      return std::exchange(impl_->pending, std::string());
    }
    impl_->pending.append(chunk, got);
  }
}

}  // namespace kavori::testing
