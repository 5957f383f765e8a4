#include "kavori/lan/server.hpp"

namespace kavori {

LanServer::~LanServer() = default;

}  // namespace kavori
