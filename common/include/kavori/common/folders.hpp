// Where the application keeps its files. The first part holds on every platform; the others
// exist only on the platform they name (each is defined in that platform's source file).
#pragma once

#include <filesystem>
#include <optional>

namespace kavori {

// The value of an environment variable as a path, nothing when it is unset or empty. Windows
// gives it as wide characters, so that an accented folder name keeps its letters.
std::optional<std::filesystem::path> environment_path(const char* name);

// Root of the LAN server's state: $LOCALAPPDATA when set; else, on Linux, $XDG_STATE_HOME, else
// $HOME/.local/state, and on Windows the user's LocalAppData folder; nothing when none is known.
std::optional<std::filesystem::path> lan_state_root();

// --- Linux ---------------------------------------------------------------------------------

// $HOME when absolute, else the password database's home folder.
std::optional<std::filesystem::path> home_folder();

// $XDG_DATA_HOME (absolute), else $HOME/.local/share; the temporary folder without a home.
std::filesystem::path xdg_data_home();

// $XDG_CACHE_HOME (absolute), else $HOME/.cache; the temporary folder without a home.
std::filesystem::path xdg_cache_home();

// --- Windows -------------------------------------------------------------------------------

enum class KnownFolder { documents, local_app_data };

// The folder as the shell knows it (wherever the user or an administrator moved it); nothing
// when the shell cannot say.
std::optional<std::filesystem::path> known_folder(KnownFolder folder);

}  // namespace kavori
