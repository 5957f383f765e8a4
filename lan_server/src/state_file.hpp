// `wifi_state.json`: what it holds, writing it, and merging it back at a start.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "kavori/lan/wifi_runtime.hpp"

namespace kavori {

// The members the file holds, copied before a change so that they can be put back when the
// file cannot be written: nothing is acknowledged that a restart would lose.
class DurableBackup {
 public:
  explicit DurableBackup(const LanServerState& state);
  void restore(LanServerState& state);

 private:
  Json sessions_;
  std::deque<std::string> applied_op_uuids_;
  std::uint64_t revision_;
  Json pending_mutations_;
  std::map<std::string, AttemptCounter> attempts_;
};

}  // namespace kavori
