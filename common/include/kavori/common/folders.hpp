// Where the application keeps its files on Linux.
#pragma once

#include <filesystem>
#include <optional>

namespace kavori {

// $HOME when absolute, else the password database's home folder.
std::optional<std::filesystem::path> home_folder();

// $XDG_DATA_HOME (absolute), else $HOME/.local/share; the temporary folder without a home.
std::filesystem::path xdg_data_home();

// $XDG_CACHE_HOME (absolute), else $HOME/.cache; the temporary folder without a home.
std::filesystem::path xdg_cache_home();

// Root of the LAN server's state: $LOCALAPPDATA, else $XDG_STATE_HOME, else
// $HOME/.local/state; nothing when none is set.
std::optional<std::filesystem::path> lan_state_root();

}  // namespace kavori
