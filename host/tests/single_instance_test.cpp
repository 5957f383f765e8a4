#include "single_instance.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "test_support.hpp"

namespace kavori {
namespace {

using namespace std::chrono_literals;
using testing_support::TempFolder;

TEST(SingleInstance, OneHolderPerDataFolderUntilItEnds) {
  TempFolder first;
  TempFolder other;
  auto holder = SingleInstance::acquire(first.path());
  ASSERT_NE(holder, nullptr);
  EXPECT_GE(holder->listen_fd(), 0) << holder->listen_failure();
  EXPECT_EQ(SingleInstance::acquire(first.path()), nullptr) << "the folder is taken";
  auto elsewhere = SingleInstance::acquire(other.path());
  ASSERT_NE(elsewhere, nullptr) << "another folder has its own holder";
  EXPECT_GE(elsewhere->listen_fd(), 0) << elsewhere->listen_failure();
  holder.reset();
  auto next = SingleInstance::acquire(first.path());
  ASSERT_NE(next, nullptr) << "the lock goes with its holder";
  EXPECT_GE(next->listen_fd(), 0) << "and so does the socket name: " << next->listen_failure();
}

// Serves requests on its own thread, as the window's main loop does, acknowledging each at once.
class Server {
 public:
  explicit Server(SingleInstance& holder)
      : thread_([this, &holder] {
          while (!stop_) {
            pollfd readable{holder.listen_fd(), POLLIN, 0};
            if (::poll(&readable, 1, 20) > 0) {
              while (holder.take_request()) served_.fetch_add(1);
            }
          }
        }) {}
  ~Server() {
    stop_ = true;
    thread_.join();
  }
  int served() const { return served_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> served_{0};
  std::thread thread_;
};

TEST(SingleInstance, EveryLaterStartReachesTheHolder) {
  TempFolder folder;
  auto holder = SingleInstance::acquire(folder.path());
  ASSERT_NE(holder, nullptr);
  Server server(*holder);
  // Many askers at once: each one gets its acknowledgement, however fast the holder closes.
  std::vector<std::thread> askers;
  std::atomic<int> reached{0};
  for (int i = 0; i < 16; ++i) {
    askers.emplace_back([&] {
      for (int j = 0; j < 10; ++j) {
        if (SingleInstance::ask_holder_to_present(folder.path()).reached) reached.fetch_add(1);
      }
    });
  }
  for (auto& asker : askers) asker.join();
  EXPECT_EQ(reached.load(), 160);
  // The holder acknowledges a request before its thread counts it: wait for the last count.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (server.served() < 160 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(server.served(), 160);
}

TEST(SingleInstance, AHolderStillStartingIsAskedAgain) {
  TempFolder folder;
  SingleInstance::Answer answer;
  std::thread asker([&] { answer = SingleInstance::ask_holder_to_present(folder.path(), 20s); });
  // The asker finds nobody listening and keeps trying while the holder starts.
  std::this_thread::sleep_for(300ms);
  auto holder = SingleInstance::acquire(folder.path());
  ASSERT_NE(holder, nullptr);
  {
    Server server(*holder);
    asker.join();
  }
  EXPECT_TRUE(answer.reached) << answer.reason;
}

TEST(SingleInstance, AHolderThatNeverAnswersIsGivenUp) {
  TempFolder folder;
  auto holder = SingleInstance::acquire(folder.path());
  ASSERT_NE(holder, nullptr);
  const auto answer = SingleInstance::ask_holder_to_present(folder.path(), 300ms);
  EXPECT_FALSE(answer.reached);
  EXPECT_EQ(answer.reason, "Délai d'attente dépassé");
  TempFolder nobody;
  const auto none = SingleInstance::ask_holder_to_present(nobody.path(), 200ms);
  EXPECT_FALSE(none.reached);
  EXPECT_EQ(none.reason, "Connexion refusée");
}

}  // namespace
}  // namespace kavori
