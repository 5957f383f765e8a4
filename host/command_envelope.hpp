#pragma once

#include <cstddef>
#include <string_view>

#include "command_dispatcher.hpp"

namespace kavori {

// Deepest nesting of arrays and objects a command message may hold (the envelope included).
// Deeper values would be copied, printed and destroyed recursively: the host refuses them
// before parsing.
inline constexpr std::size_t kMaxCommandDepth = 64;

inline constexpr std::string_view kUnreadableCommand =
    "Message de commande illisible : un objet JSON est attendu";
inline constexpr std::string_view kCommandNameNotText =
    "Commande hôte invalide : le nom doit être un texte";
inline constexpr std::string_view kCommandTooDeep =
    "Commande hôte refusée : arguments imbriqués sur plus de 64 niveaux";

// Runs one command message, {"cmd": "<name>", "args": {...}} as JSON text, through the
// dispatcher. The window's bridge and kavori-host-cli both read their messages with it.
CommandResult run_command_message(const CommandDispatcher& dispatcher, std::string_view message);

}  // namespace kavori
