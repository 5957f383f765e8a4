/*
 * Linux folder lookups. home_folder takes an absolute $HOME or else the password database's entry.
 * The XDG helpers build on it, with the temporary folder as a last resort. lan_state_root reads
 * its variables directly.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "kavori/common/folders.hpp"

namespace kavori {

namespace {

// Only an absolute value is taken: an empty or relative one gives nothing.
std::optional<std::filesystem::path> absolute_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::filesystem::path xdg_folder(const char* variable, const char* under_home) {
  if (auto value = absolute_variable(variable)) return *value;
  if (auto home = home_folder()) return *home / under_home;
  return std::filesystem::temp_directory_path();
}

}  // namespace

std::optional<std::filesystem::path> environment_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> home_folder() {
  if (auto home = absolute_variable("HOME")) return home;
  // getpwuid may return null, or an entry with no home or a relative one; each of these gives
  // nothing.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir == '/') {
    return std::filesystem::path(pw->pw_dir);
  }
  return std::nullopt;
}

std::filesystem::path xdg_data_home() {
  return xdg_folder("XDG_DATA_HOME", ".local/share");
}

std::filesystem::path xdg_cache_home() {
  return xdg_folder("XDG_CACHE_HOME", ".cache");
}

std::optional<std::filesystem::path> lan_state_root() {
  // LOCALAPPDATA first so that a Windows-like setup is honoured; then the XDG state folder.
  if (auto local = environment_path("LOCALAPPDATA")) return local;
  // Unlike the XDG helpers, these take any non-empty value, relative ones included, and never fall
  // back to the password database.
  if (auto state = environment_path("XDG_STATE_HOME")) return state;
  if (auto home = environment_path("HOME")) return *home / ".local" / "state";
  return std::nullopt;
}

}  // namespace kavori
