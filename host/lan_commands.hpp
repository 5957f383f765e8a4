#pragma once

#include <kavori/lan/wifi_runtime.hpp>

#include "command_dispatcher.hpp"

namespace kavori {

// Registers the commands that drive the LAN server (start, stop, status, publish, pull,
// revoke) on `dispatcher`. `runtime` must outlive the dispatcher.
void register_lan_commands(CommandDispatcher& dispatcher, WifiRuntime& runtime);

}  // namespace kavori
