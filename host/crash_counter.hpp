#pragma once

#include <chrono>

namespace kavori {

// Decides what follows a crash of the web process: a fresh page a few times in a row, then the
// crash page. Crashes further apart than the quiet period start the count again.
class CrashCounter {
 public:
  using Clock = std::chrono::steady_clock;

  CrashCounter(int reloads_in_a_row, Clock::duration quiet_period)
      : reloads_in_a_row_(reloads_in_a_row), quiet_period_(quiet_period) {}

  // True when the page should simply be loaded again.
  bool reload_after_crash(Clock::time_point now) {
    if (crashes_ > 0 && now - last_crash_ > quiet_period_) crashes_ = 0;
    last_crash_ = now;
    ++crashes_;
    return crashes_ <= reloads_in_a_row_;
  }

 private:
  int reloads_in_a_row_;
  Clock::duration quiet_period_;
  int crashes_ = 0;
  Clock::time_point last_crash_{};
};

}  // namespace kavori
