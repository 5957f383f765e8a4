/*
 * Exercises SingleInstance, a lock per data folder plus a channel through which later starts ask
 * the holder to present its window. Each test works in temporary folders and calls acquire,
 * ask_holder_to_present, holder_process and end_holder from one process. Threads stand in for
 * other starts. A hung window thread is played by a callback that stores requests instead of
 * running them. On POSIX, forked children stand in for a hung holder, with their id written into
 * kavori.lock, to check which processes end_holder ends.
 */
#include "single_instance.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "test_support.hpp"

namespace kavori {
namespace {

using namespace std::chrono_literals;
using testing_support::TempFolder;

// This is the holder_process value the silent-holder test expects for a lock taken here.
std::uint64_t current_process() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<std::uint64_t>(::getpid());
#endif
}

TEST(SingleInstance, OneHolderPerDataFolderUntilItEnds) {
  TempFolder first;
  TempFolder other;
  auto holder = SingleInstance::acquire(first.path(), {});
  ASSERT_NE(holder, nullptr);
  EXPECT_TRUE(holder->listening()) << holder->listen_failure();
  // The lock is per folder, so a second acquire on a folder already held returns null.
  EXPECT_EQ(SingleInstance::acquire(first.path(), {}), nullptr) << "the folder is taken";
  auto elsewhere = SingleInstance::acquire(other.path(), {});
  ASSERT_NE(elsewhere, nullptr) << "another folder has its own holder";
  EXPECT_TRUE(elsewhere->listening()) << elsewhere->listen_failure();
  // Resetting releases both the lock and the channel's name, which is why the next acquire can
  // listen again.
  holder.reset();
  auto next = SingleInstance::acquire(first.path(), {});
  ASSERT_NE(next, nullptr) << "the lock goes with its holder";
  EXPECT_TRUE(next->listening()) << "and so does the channel's name: " << next->listen_failure();
}

TEST(SingleInstance, EveryLaterStartReachesTheHolder) {
  TempFolder folder;
  std::atomic<int> served{0};
  auto holder = SingleInstance::acquire(folder.path(), [&served](auto presented) {
    served.fetch_add(1);
    presented();
  });
  ASSERT_NE(holder, nullptr);
  // Many askers at once: each one gets its acknowledgement, however fast the holder closes.
  std::vector<std::thread> askers;
  std::atomic<int> reached{0};
  // 16 threads each asking 10 times give the 160 expected below, both for answers reached and for
  // calls to the holder's callback.
  for (int i = 0; i < 16; ++i) {
    askers.emplace_back([&] {
      for (int j = 0; j < 10; ++j) {
        const auto answer = SingleInstance::ask_holder_to_present(folder.path());
        if (answer.reached) reached.fetch_add(1);
        EXPECT_TRUE(answer.reached) << answer.reason;
      }
    });
  }
  for (auto& asker : askers) asker.join();
  EXPECT_EQ(reached.load(), 160);
  // Each asker is acknowledged only once the holder has been called for it.
  EXPECT_EQ(served.load(), 160);
}

TEST(SingleInstance, AHolderStillStartingIsAskedAgain) {
  TempFolder folder;
  SingleInstance::Answer answer;
  // The 20 s limit leaves room for the 300 ms delay below. The asker must retry until the holder
  // appears instead of returning an unreachable answer.
  std::thread asker([&] { answer = SingleInstance::ask_holder_to_present(folder.path(), 20s); });
  // The asker finds nobody listening and keeps trying while the holder starts.
  std::this_thread::sleep_for(300ms);
  std::atomic<int> served{0};
  auto holder = SingleInstance::acquire(folder.path(), [&served](auto presented) {
    served.fetch_add(1);
    presented();
  });
  ASSERT_NE(holder, nullptr);
  asker.join();
  EXPECT_TRUE(answer.reached) << answer.reason;
  EXPECT_EQ(served.load(), 1);
}

TEST(SingleInstance, AHolderWhoseWindowDoesNotRunTheRequestIsSilent) {
  TempFolder folder;
  // The window's thread is hung: the requests handed to it are never run.
  std::mutex held_mutex;
  std::vector<std::function<void()>> held;
  // Each request is stored instead of run, so the asker's 300 ms wait ends with reached false and
  // silent true.
  auto holder = SingleInstance::acquire(folder.path(), [&](std::function<void()> presented) {
    const std::lock_guard lock(held_mutex);
    held.push_back(std::move(presented));
  });
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(SingleInstance::holder_process(folder.path()), current_process());
  const auto answer = SingleInstance::ask_holder_to_present(folder.path(), 300ms);
  EXPECT_FALSE(answer.reached);
  EXPECT_TRUE(answer.silent);
  EXPECT_EQ(answer.reason, "Délai d'attente dépassé");
  // Once the window's thread runs again, the next asker is answered.
  SingleInstance::Answer later;
  std::thread asker([&] { later = SingleInstance::ask_holder_to_present(folder.path(), 20s); });
  // Up to 400 rounds of 25 ms, about 10 s, stay within the asker's 20 s. Each round runs every
  // stored request, including the one left by the earlier timed-out ask.
  for (int round = 0; round < 400 && !later.reached; ++round) {
    std::this_thread::sleep_for(25ms);
    const std::lock_guard lock(held_mutex);
    for (const auto& presented : held) presented();
    held.clear();
  }
  asker.join();
  EXPECT_TRUE(later.reached) << later.reason;
  // A request left unrun does not keep the holder from ending.
  const auto pending = SingleInstance::ask_holder_to_present(folder.path(), 200ms);
  EXPECT_TRUE(pending.silent);
  holder.reset();

  // A folder nobody holds gives an answer that is neither reached nor silent. holder_process then
  // has no process id to give.
  TempFolder nobody;
  const auto none = SingleInstance::ask_holder_to_present(nobody.path(), 200ms);
  EXPECT_FALSE(none.reached);
  EXPECT_FALSE(none.silent);
  EXPECT_EQ(none.reason, "Connexion refusée");
  EXPECT_EQ(SingleInstance::holder_process(nobody.path()), std::nullopt);
}

#ifndef _WIN32
// A copy of this very program (a fork), stopped as a hung window is, holding nothing.
pid_t stopped_copy_of_this_program() {
  // The child only pauses forever. waitpid with WUNTRACED returns only once SIGSTOP has really
  // stopped it.
  const pid_t child = ::fork();
  if (child == 0) {
    for (;;) ::pause();
  }
  ::kill(child, SIGSTOP);
  int status = 0;
  ::waitpid(child, &status, WUNTRACED);
  return child;
}

TEST(SingleInstance, OnlyThisProgramIsEndedAsAHungHolder) {
  struct Row {
    const char* name;
    bool same_program;
    SingleInstance::Ending expected;
  };
  const Row rows[] = {
      {"a stopped copy of this program is ended", true, SingleInstance::Ending::ended},
      {"another program is left running", false, SingleInstance::Ending::not_this_program},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder folder;
    pid_t child = -1;
    if (row.same_program) {
      child = stopped_copy_of_this_program();
    } else {
      // _exit(127) runs only if execl fails.
      child = ::fork();
      if (child == 0) {
        ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
        ::_exit(127);
      }
      // Wait for the exec, so that the child runs the other program.
      for (int i = 0; i < 200; ++i) {
        std::error_code ec;
        // A fork still shows this program's file until its exec completes. The loop polls up to
        // 200 times, 10 ms apart.
        if (std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", ec)
                .filename() != std::filesystem::read_symlink("/proc/self/exe").filename()) {
          break;
        }
        std::this_thread::sleep_for(10ms);
      }
    }
    ASSERT_GT(child, 0);
    // The lock file is written by hand, with the child's id on its own line, so end_holder treats
    // the child as the holder.
    std::ofstream(folder.path() / "kavori.lock") << child << "\n";
    const auto result = SingleInstance::end_holder(folder.path(), 5s);
    EXPECT_EQ(result.ending, row.expected) << result.reason;
    int status = 0;
    if (row.expected == SingleInstance::Ending::ended) {
      // Because WNOHANG does not wait, the child must already have died when end_holder returned.
      EXPECT_EQ(::waitpid(child, &status, WNOHANG), child) << "the child has ended";
      ASSERT_TRUE(WIFSIGNALED(status));
      // Stopped, it takes no signal but the one that cannot be caught.
      EXPECT_EQ(WTERMSIG(status), SIGKILL);
    } else {
      EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the child still runs";
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
    }
  }
  TempFolder unknown;
  // Without a lock file end_holder fails. With this process's own id in the file it fails too,
  // instead of ending the test run.
  EXPECT_EQ(SingleInstance::end_holder(unknown.path()).ending, SingleInstance::Ending::failed);
  std::ofstream(unknown.path() / "kavori.lock") << ::getpid() << "\n";
  EXPECT_EQ(SingleInstance::end_holder(unknown.path()).ending, SingleInstance::Ending::failed)
      << "never itself";
}
#endif

}  // namespace
}  // namespace kavori
