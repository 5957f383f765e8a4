#include "lan_commands.hpp"

namespace kavori {

void register_lan_commands(CommandDispatcher& /*dispatcher*/, WifiRuntime& /*runtime*/) {}

}  // namespace kavori
