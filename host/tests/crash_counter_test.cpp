/*
 * Checks that CrashCounter allows three reloads for crashes that follow one another closely and
 * refuses further ones while they keep coming. After a gap longer than its two-minute period, it
 * counts from zero again.
 */
#include "crash_counter.hpp"

#include <gtest/gtest.h>

namespace kavori {
namespace {

using namespace std::chrono_literals;

TEST(CrashCounter, ReloadsThreeTimesInARowThenStops) {
  CrashCounter counter(3, 2min);
  CrashCounter::Clock::time_point now{};
  now += 1h;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(counter.reload_after_crash(now += 5s)) << i;
  EXPECT_FALSE(counter.reload_after_crash(now += 5s));
  EXPECT_FALSE(counter.reload_after_crash(now += 5s)) << "crashes in a row still count";
  // After a quiet period the count starts again.
  EXPECT_TRUE(counter.reload_after_crash(now += 3min));
  EXPECT_TRUE(counter.reload_after_crash(now += 1s));
  EXPECT_TRUE(counter.reload_after_crash(now += 1s));
  EXPECT_FALSE(counter.reload_after_crash(now += 1s));
}

}  // namespace
}  // namespace kavori
