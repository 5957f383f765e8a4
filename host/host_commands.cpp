/*
 * Attaches the file and LAN command sets to one dispatcher, then turns a command's result into the
 * one-line JSON reply that both the window bridge and the command-line host print.
 */
#include "host_commands.hpp"

#include "file_commands.hpp"
#include "lan_commands.hpp"

namespace kavori {

void register_host_commands(CommandDispatcher& dispatcher, DesktopServices& desktop,
                            WifiRuntime& runtime) {
  register_file_commands(dispatcher, desktop);
  register_lan_commands(dispatcher, runtime);
}

nlohmann::json result_to_json(const CommandResult& result) {
  nlohmann::json out = nlohmann::json::object();
  out["ok"] = result.ok;
  if (result.ok) {
    out["result"] = result.result ? nlohmann::json(*result.result) : nlohmann::json(nullptr);
  } else {
    out["error"] = result.error;
  }
  return out;
}

std::string to_json_line(const nlohmann::json& value) {
  // An indent of -1 keeps the output on one line, and ensure_ascii false leaves UTF-8 text
  // unescaped.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kavori
