#pragma once

#include <kavori/lan/wifi_runtime.hpp>

#include "command_dispatcher.hpp"
#include "desktop_services.hpp"

namespace kavori {

// Registers every command the page can call: files and links, then the LAN server commands.
// `desktop` and `runtime` must outlive the dispatcher.
void register_host_commands(CommandDispatcher& dispatcher, DesktopServices& desktop,
                            WifiRuntime& runtime);

// The JSON line form of a result: {"ok":true,"result":<text or null>} or
// {"ok":false,"error":"<text>"}.
nlohmann::json result_to_json(const CommandResult& result);

// One line of JSON, UTF-8 kept as is; invalid UTF-8 is replaced rather than thrown on.
std::string to_json_line(const nlohmann::json& value);

}  // namespace kavori
