#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "command_dispatcher.hpp"

namespace kavori {

inline constexpr const char* kApplicationId = "com.kavori.morvane";

// Where a shell keeps its web storage: each shell its own, since a page's storage belongs to its
// origin and each shell shows the pages under another one. Defined by each shell's file; the
// cache folder may be empty when the engine keeps its cache with its data.
struct ShellStorage {
  std::filesystem::path data_folder;
  std::filesystem::path cache_folder;
};
ShellStorage shell_storage();

// Everything the window shell needs, decided before any window exists.
struct ShellContext {
  std::string label = "main";
  std::string title = "KAVORI Morvane Pro";
  int width = 1200;
  int height = 800;
  int min_width = 360;
  int min_height = 560;
  std::string start_url;
  // Pinned web view storage (IndexedDB, local storage) and cache: never left to defaults, so
  // data survives restarts and updates.
  std::filesystem::path data_folder;
  std::filesystem::path cache_folder;
  // Lets a test driver (WebDriver) take control of the window; off unless a test asks.
  bool allow_automation = false;
  // Run once this process holds the single instance, before the window opens: the clean-up
  // only this data folder's one running copy may do.
  std::function<void()> on_instance_acquired;
};

// Builds the context: identity, carried start page (which must exist) and storage folders.
// Returns the error text when the program cannot run.
struct ShellContextOutcome {
  std::optional<ShellContext> context;
  std::string error;
};
ShellContextOutcome make_shell_context();

// The native window holding the web view. One implementation per platform.
class WindowShell {
 public:
  virtual ~WindowShell() = default;
  // Opens the window and runs the event loop on the calling thread until the window is
  // closed. Returns the error text when the shell could not start.
  virtual std::optional<std::string> run() = 0;
};

std::unique_ptr<WindowShell> make_window_shell(ShellContext context,
                                               const CommandDispatcher& dispatcher);

// Tells the user, in a dialog when a display is available, that the program cannot start.
void show_start_failure(const std::string& text);

}  // namespace kavori
