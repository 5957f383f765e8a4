// What the platform files of the atomic writes give the shared part.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "kavori/common/atomic_file.hpp"

namespace kavori {

// Creates the missing folders of `folder`; `mode` is applied where the system has modes. Returns
// the French failure text ("Création dossier impossible : " and the system's message).
std::optional<std::string> create_folders(const std::filesystem::path& folder, mode_t mode);

}  // namespace kavori
