#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kavori/common/folders.hpp"

namespace kavori {

// What the host commands need from the desktop they run on. One implementation per platform;
// tests substitute their own.
class DesktopServices {
 public:
  virtual ~DesktopServices() = default;
  // The user's documents folder: the base under which files are saved.
  virtual std::filesystem::path documents_folder() const = 0;
  // Opens a file path or a URL with the user's default application, without waiting for it.
  // Returns the system's error message when the opener could not be started.
  virtual std::optional<std::string> open_with_default_application(const std::string& target) = 0;
};

// The desktop the process runs on: XdgDesktopServices on Linux, WindowsDesktopServices on
// Windows.
std::unique_ptr<DesktopServices> make_system_desktop_services();

// Starts `argv[0]` (looked up in PATH) with exactly these arguments, no shell involved, and
// does not wait for it (on Linux a detached thread reaps it). Returns the system's error message
// when the program could not be started.
std::optional<std::string> spawn_detached(const std::vector<std::string>& argv);

// Runs `argv` to completion and returns what it wrote on its standard output, or std::nullopt
// when it could not be started or did not exit with status 0.
std::optional<std::string> run_and_capture(const std::vector<std::string>& argv);

// --- Linux ---------------------------------------------------------------------------------

// The documents folder as the freedesktop user-dirs define it: `xdg-user-dir DOCUMENTS` when
// it names a folder other than the home folder itself (the home folder there means "not set"),
// else $HOME/Documents; without any home folder, the system's temporary folder.
std::filesystem::path xdg_documents_folder();

// The Linux desktop: XDG folders and `xdg-open`.
class XdgDesktopServices final : public DesktopServices {
 public:
  std::filesystem::path documents_folder() const override;
  std::optional<std::string> open_with_default_application(const std::string& target) override;
};

// --- Windows -------------------------------------------------------------------------------

// The command line that hands exactly `argv` to a program reading its arguments the way the C
// runtime and CommandLineToArgvW do (quotes and the backslashes before them escaped).
std::wstring windows_command_line(const std::vector<std::string>& argv);

// The Windows desktop: the shell's Documents folder (else %USERPROFILE%\Documents, else
// %LOCALAPPDATA%, else the temporary folder), and the shell's "open" for files and links
// (the program registered for the file type or the https scheme), never through cmd.exe.
class WindowsDesktopServices final : public DesktopServices {
 public:
  std::filesystem::path documents_folder() const override;
  std::optional<std::string> open_with_default_application(const std::string& target) override;
};

}  // namespace kavori
