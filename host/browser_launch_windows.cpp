/*
 * Windows side of the browser launcher: it finds msedge.exe through the App Paths registry keys,
 * else under the Program Files folders, then starts it with CreateProcessW and waits on its
 * process handle. Raising a browser walks every top-level window and brings forward the first
 * visible, unowned one that belongs to the process id.
 */
#include <windows.h>

#include "browser_launch.hpp"
#include "desktop_services.hpp"
#include "kavori/common/folders.hpp"
#include "kavori/common/system_error.hpp"
#include "kavori/common/utf8_paths.hpp"

namespace kavori {

namespace {

std::optional<std::filesystem::path> registry_default(HKEY root, const std::wstring& key) {
  // The size is given in bytes, as RegGetValueW expects, so a value longer than this buffer makes
  // the call fail and yields nothing.
  wchar_t value[MAX_PATH * 2] = {};
  DWORD size = sizeof value;
  // RRF_RT_REG_SZ alone: without RRF_NOEXPAND an expandable value (%ProgramFiles%...) is
  // expanded and read as a plain text; naming RRF_RT_REG_EXPAND_SZ too makes the call fail.
  if (RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring text(value);
  // Some installers store the path in quotes.
  if (text.size() >= 2 && text.front() == L'"' && text.back() == L'"') {
    text = text.substr(1, text.size() - 2);
  }
  if (text.empty()) return std::nullopt;
  std::error_code ec;
  const std::filesystem::path found(text);
  // Errors go into ec and count as not found, so a missing or unreadable path never throws.
  if (!std::filesystem::is_regular_file(found, ec)) return std::nullopt;
  return found;
}

}  // namespace

std::optional<std::filesystem::path> app_paths_entry(std::wstring_view executable) {
  const std::wstring key =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + std::wstring(executable);
  // The per-user key is read first, so a user's own entry overrides the machine's.
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    if (auto found = registry_default(root, key)) return found;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_app_browser() {
  if (auto found = app_paths_entry(L"msedge.exe")) return found;
  // ProgramFiles(x86) is tried before ProgramFiles; a variable that is not set is skipped.
  for (const char* variable : {"ProgramFiles(x86)", "ProgramFiles"}) {
    const auto root = environment_path(variable);
    if (!root) continue;
    const auto candidate = *root / L"Microsoft" / L"Edge" / L"Application" / L"msedge.exe";
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

BrowserRun run_browser(const std::filesystem::path& program,
                       const std::vector<std::string>& arguments,
                       const std::function<void(std::uint64_t process)>& started) {
  BrowserRun run;
  // argv[0] is the program path converted to UTF-8, so that windows_command_line quotes it
  // together with the arguments.
  std::vector<std::string> argv = {path_to_utf8(program)};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::wstring command_line = windows_command_line(argv);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // Naming the executable as lpApplicationName avoids any search for it; with bInheritHandles
  // FALSE the browser receives none of the host's handles.
  if (CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                     CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &process) == 0) {
    run.error = last_native_system_message();
    return run;
  }
  // Only the process handle is kept, to wait on and to read the exit code.
  CloseHandle(process.hThread);
  run.started = true;
  started(process.dwProcessId);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  run.exit_code = static_cast<int>(code);
  CloseHandle(process.hProcess);
  return run;
}

}  // namespace kavori

namespace kavori {

namespace {

// process is the id that windows are matched against; found records whether one was raised.
struct WindowSearch {
  DWORD process;
  bool found = false;
};

BOOL CALLBACK raise_if_owned(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<WindowSearch*>(data);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  // This skips windows of other processes, hidden windows and owned windows such as dialogs, so
  // only a visible top-level frame qualifies.
  if (owner != search->process || !IsWindowVisible(window) || GetWindow(window, GW_OWNER)) {
    return TRUE;
  }
  // A minimized window is restored first, since SetForegroundWindow alone would leave it iconic.
  if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
  SetForegroundWindow(window);
  search->found = true;
  // Returning FALSE stops EnumWindows at the first matching window.
  return FALSE;
}

}  // namespace

bool bring_browser_forward(std::uint64_t process) {
  WindowSearch search{static_cast<DWORD>(process)};
  EnumWindows(&raise_if_owned, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace kavori
