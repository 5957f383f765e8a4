// The listening socket, its accept loop and the connection threads.
#pragma once

namespace kavori {

class LanServer {
 public:
  ~LanServer();
};

}  // namespace kavori
