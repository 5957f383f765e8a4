// kavori-host-cli: the host commands without a window. One JSON object per line on stdin,
// {"cmd": "<name>", "args": {...}}; one JSON line per command on stdout, in order.
#include <iostream>
#include <string>

#include "command_dispatcher.hpp"
#include "desktop_services.hpp"
#include "host_commands.hpp"

int main() {
  std::ios::sync_with_stdio(false);
  kavori::WifiRuntime runtime;
  kavori::XdgDesktopServices desktop;
  kavori::CommandDispatcher dispatcher;
  kavori::register_host_commands(dispatcher, desktop, runtime);

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    kavori::CommandResult result;
    auto request = nlohmann::json::parse(line, nullptr, false);
    if (request.is_discarded() || !request.is_object()) {
      result = kavori::CommandResult::failure("Ligne de commande JSON invalide");
    } else if (auto cmd = request.find("cmd"); cmd == request.end() || !cmd->is_string()) {
      result = kavori::CommandResult::failure("Ligne de commande sans « cmd » texte");
    } else {
      auto args = request.find("args");
      result = dispatcher.call(cmd->get_ref<const std::string&>(),
                               args == request.end() ? nlohmann::json::object() : *args);
    }
    std::cout << kavori::to_json_line(kavori::result_to_json(result)) << '\n' << std::flush;
  }
  return 0;
}
