// The system browser that shows the browser-app shell's window: a Chromium-family browser in
// application mode (a window of its own, no tabs nor address bar) with a profile folder of its
// own, started and waited for. One file per platform (browser_launch_posix.cpp,
// browser_launch_windows.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavori {

// The arguments that open `url` as an application window of `width` × `height` on the profile in
// `profile_folder`. With `automation`, the browser also takes a debugging client on a loopback
// port it chooses and writes in the profile's DevToolsActivePort file (end-to-end tests only).
std::vector<std::string> app_mode_arguments(std::string_view url,
                                            const std::filesystem::path& profile_folder, int width,
                                            int height, bool automation);

// Linux: the first of chromium, chromium-browser, google-chrome-stable, google-chrome and
// microsoft-edge found in PATH. Windows: msedge.exe where the registry's App Paths say (the
// user's, then the machine's), else in its usual folders under Program Files. Nothing when none
// is there.
std::optional<std::filesystem::path> find_app_browser();

struct BrowserRun {
  bool started = false;
  int exit_code = 0;
  std::string error;  // French, when not started
};

// Starts `program` with exactly `arguments` (no shell), tells `started` its process id, and
// waits until it ends: with the application window closed, the browser of a profile of its own
// has nothing left to show.
BrowserRun run_browser(const std::filesystem::path& program,
                       const std::vector<std::string>& arguments,
                       const std::function<void(std::uint64_t process)>& started);

// Brings the visible windows of the browser process `process` to the front; false where this
// cannot be done (Linux: the window manager decides, and the browser offers no call for it).
bool bring_browser_forward(std::uint64_t process);

// --- Windows -------------------------------------------------------------------------------

// Where an App Paths key of the registry says `executable` lives, under HKEY_CURRENT_USER, then
// HKEY_LOCAL_MACHINE; nothing when neither names an existing file.
std::optional<std::filesystem::path> app_paths_entry(std::wstring_view executable);

}  // namespace kavori
