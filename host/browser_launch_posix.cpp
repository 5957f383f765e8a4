/*
 * Linux side of the browser launcher: it looks through PATH for a Chromium-family browser, starts
 * it with posix_spawn and blocks until it exits. Raising windows and the registry lookup report
 * nothing here.
 */
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "browser_launch.hpp"
#include "kavori/common/folders.hpp"
#include "kavori/common/system_error.hpp"

extern char** environ;

namespace kavori {

std::optional<std::filesystem::path> find_app_browser() {
  const auto path = environment_path("PATH");
  if (!path) return std::nullopt;
  const std::string folders = path->string();
  // Each name is tried across the whole PATH before the next name, so an earlier name found
  // anywhere in PATH wins over a later name found in an earlier folder.
  for (const char* name : {"chromium", "chromium-browser", "google-chrome-stable", "google-chrome",
                           "microsoft-edge"}) {
    std::size_t start = 0;
    // The loop runs while start <= size so that an empty last segment, as in a PATH ending with
    // ':', is still visited; empty and relative entries are skipped.
    while (start <= folders.size()) {
      const std::size_t colon = std::min(folders.find(':', start), folders.size());
      const std::string folder = folders.substr(start, colon - start);
      start = colon + 1;
      if (folder.empty() || folder.front() != '/') continue;
      const std::filesystem::path candidate = std::filesystem::path(folder) / name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  return std::nullopt;
}

BrowserRun run_browser(const std::filesystem::path& program,
                       const std::vector<std::string>& arguments,
                       const std::function<void(std::uint64_t process)>& started) {
  BrowserRun run;
  std::vector<std::string> argv = {program.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> pointers;
  for (auto& argument : argv) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn rather than posix_spawnp, because program is already a full path and also serves
  // as argv[0].
  const int rc = posix_spawn(&pid, program.c_str(), nullptr, nullptr, pointers.data(), environ);
  if (rc != 0) {
    run.error = system_message(rc);
    return run;
  }
  run.started = true;
  started(static_cast<std::uint64_t>(pid));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // On a waitpid failure other than EINTR, started stays true and exit_code stays 0.
    if (errno != EINTR) return run;
  }
  // A death by signal maps to 128 plus the signal number, as shells report it: SIGTERM (15) gives
  // 143.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

bool bring_browser_forward(std::uint64_t) {
  return false;
}

std::optional<std::filesystem::path> app_paths_entry(std::wstring_view) {
  return std::nullopt;
}

}  // namespace kavori
