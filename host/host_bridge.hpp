#pragma once

#include <string>
#include <string_view>

#include "command_dispatcher.hpp"

namespace kavori {

// Name of the page's script message handler behind `window.__KAVORI_HOST__`.
inline constexpr std::string_view kBridgeHandlerName = "kavori";

// Script injected at document start into the top frame of app pages. It defines the page's
// command-invocation object, `window.__KAVORI_HOST__.invoke(cmd, args)`: a Promise of the
// result text (null for nothing), rejected with the French error text itself.
std::string_view bridge_user_script();

// The same object for the browser-app shell's pages: each call is a POST to the shell's own
// loopback listener carrying the launch's secret (see browser_app_server.hpp).
std::string_view browser_bridge_script();

// Runs one message posted by the bridge script, {"cmd": "...", "args": {...}} as JSON text,
// and returns the reply as JSON text: {"ok":true,"result":...} or {"ok":false,"error":"..."}.
std::string handle_bridge_message(const CommandDispatcher& dispatcher, std::string_view message);

}  // namespace kavori
