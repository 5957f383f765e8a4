// kavori-host-cli: the host commands without a window. One JSON object per line on stdin,
// {"cmd": "<name>", "args": {...}}; one JSON line per command on stdout, in order.
#include <iostream>
#include <string>

#include "command_dispatcher.hpp"
#include "command_envelope.hpp"
#include "desktop_services.hpp"
#include "host_commands.hpp"

int main() {
  std::ios::sync_with_stdio(false);
  kavori::WifiRuntime runtime;
  const auto desktop = kavori::make_system_desktop_services();
  kavori::CommandDispatcher dispatcher;
  kavori::register_host_commands(dispatcher, *desktop, runtime);

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    const auto result = kavori::run_command_message(dispatcher, line);
    std::cout << kavori::to_json_line(kavori::result_to_json(result)) << '\n' << std::flush;
  }
  return 0;
}
