#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>
#include <shellapi.h>

#include <cerrno>
#include <vector>

#include "desktop_services.hpp"
#include "kavori/common/folders.hpp"
#include "kavori/common/system_error.hpp"
#include "kavori/common/wide_text.hpp"

namespace kavori {

namespace {

// Closes a handle at the end of its scope.
class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
  ~Handle() {
    if (valid()) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  HANDLE* out() { return &handle_; }
  void reset() {
    if (valid()) CloseHandle(handle_);
    handle_ = nullptr;
  }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// The attribute list that lets a child inherit exactly the given handles: another thread
// starting a program at the same moment must not hand this child's pipe to its own child, or
// the read below would wait for that other program to end.
class InheritedHandles {
 public:
  explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    ready_ = InitializeProcThreadAttributeList(list_, 1, 0, &size) != 0 &&
             UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                       handles_.size() * sizeof(HANDLE), nullptr, nullptr) != 0;
  }
  ~InheritedHandles() {
    if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;
  bool ready() const { return ready_; }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  bool ready_ = false;
};

Handle open_null_device(DWORD access) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return Handle(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Starts `argv` with its standard input on NUL and its output on `output` (NUL when null); no
// window for console programs.
std::optional<std::string> start_process(const std::vector<std::string>& argv, HANDLE output,
                                         PROCESS_INFORMATION& process) {
  if (argv.empty()) return system_message(EINVAL);
  Handle input = open_null_device(GENERIC_READ);
  Handle null_output = open_null_device(GENERIC_WRITE);
  if (!input.valid() || !null_output.valid()) return last_native_system_message();
  if (output == nullptr) output = null_output.get();
  std::vector<HANDLE> inherited{input.get(), output};
  if (output != null_output.get()) inherited.push_back(null_output.get());
  InheritedHandles handles(inherited);
  if (!handles.ready()) return last_native_system_message();

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = output;
  startup.StartupInfo.hStdError = null_output.get();
  startup.lpAttributeList = handles.get();
  std::wstring command_line = windows_command_line(argv);
  if (CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                     CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                     nullptr, nullptr, &startup.StartupInfo, &process) == 0) {
    return last_native_system_message();
  }
  return std::nullopt;
}

}  // namespace

std::wstring windows_command_line(const std::vector<std::string>& argv) {
  std::wstring line;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (i > 0) line.push_back(L' ');
    const std::wstring argument = wide_from_utf8(argv[i]);
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
      line += argument;
      continue;
    }
    // Backslashes are literal except before a quote, where each one must be doubled.
    line.push_back(L'"');
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
      if (c == L'\\') {
        ++backslashes;
        continue;
      }
      line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
      backslashes = 0;
      line.push_back(c);
    }
    line.append(backslashes * 2, L'\\');
    line.push_back(L'"');
  }
  return line;
}

std::optional<std::string> spawn_detached(const std::vector<std::string>& argv) {
  PROCESS_INFORMATION process{};
  if (auto error = start_process(argv, nullptr, process)) return error;
  // Nothing to reap on Windows: closing the handles lets the process run on alone.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return std::nullopt;
}

std::optional<std::string> run_and_capture(const std::vector<std::string>& argv) {
  Handle read_end;
  Handle write_end;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (CreatePipe(read_end.out(), write_end.out(), &inheritable, 0) == 0) return std::nullopt;
  SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
  PROCESS_INFORMATION process{};
  if (start_process(argv, write_end.get(), process)) return std::nullopt;
  Handle thread(process.hThread);
  Handle child(process.hProcess);
  // Only the child holds the write end now: the reads end when it exits.
  write_end.reset();
  std::string out;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(read_end.get(), chunk, sizeof chunk, &got, nullptr) != 0 && got > 0) {
    out.append(chunk, got);
  }
  WaitForSingleObject(child.get(), INFINITE);
  DWORD exit_code = 1;
  if (GetExitCodeProcess(child.get(), &exit_code) == 0 || exit_code != 0) return std::nullopt;
  return out;
}

std::unique_ptr<DesktopServices> make_system_desktop_services() {
  return std::make_unique<WindowsDesktopServices>();
}

std::filesystem::path WindowsDesktopServices::documents_folder() const {
  if (auto documents = known_folder(KnownFolder::documents)) return *documents;
  if (auto profile = environment_path("USERPROFILE")) return *profile / "Documents";
  if (auto local = environment_path("LOCALAPPDATA")) return *local;
  return std::filesystem::temp_directory_path();
}

std::optional<std::string> WindowsDesktopServices::open_with_default_application(
    const std::string& target) {
  // Some shell extensions answer only on a thread with COM started.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const std::wstring file = wide_from_utf8(target);
  SHELLEXECUTEINFOW request{};
  request.cbSize = sizeof request;
  // NOASYNC: the call returns once the program is started, so that the thread may end;
  // NO_UI: a failure is reported here, not in a dialog box of the shell.
  request.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  request.lpVerb = L"open";
  request.lpFile = file.c_str();
  request.nShow = SW_SHOWNORMAL;
  const bool opened = ShellExecuteExW(&request) != 0;
  const DWORD error = opened ? 0 : GetLastError();
  if (SUCCEEDED(com)) CoUninitialize();
  if (!opened) return native_system_message(error);
  return std::nullopt;
}

}  // namespace kavori
