#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kavori {

// One window per data folder: two processes on the same web view storage would each believe
// they own it, and the second one's saves fail.
//
// The first process holds a lock for its whole life (the system drops it with the process, even
// after a crash) and listens on a local channel named after the folder; a later start finds the
// lock taken, asks the first process through that channel to bring its window forward, and ends.
// Linux: a lock on a file of the data folder and an abstract local socket (single_instance_posix);
// Windows: a named mutex and a named pipe (single_instance_windows). The holder writes its
// process number in the data folder's "kavori.lock" before it listens.
class SingleInstance {
 public:
  // Called on the instance's own thread each time a later start asks for the window, with what
  // to call once the window is forward. A window toolkit hands both on to its own thread, so
  // that the asker is acknowledged only when that thread runs: a hung window never answers, and
  // the asker can tell the user so.
  using PresentRequest = std::function<void(std::function<void()> presented)>;

  // The lock, or nothing when another process holds it.
  static std::unique_ptr<SingleInstance> acquire(const std::filesystem::path& data_folder,
                                                 PresentRequest on_present);

  struct Answer {
    bool reached = false;
    // The holder took the request but did not answer in time: its window does not respond.
    bool silent = false;
    // Why the holder could not be reached, in French.
    std::string reason;
  };
  // Asks the holder to show its window and waits for its acknowledgement. A holder that has
  // its lock but does not listen yet (it is starting) is asked again until `timeout`.
  static Answer ask_holder_to_present(const std::filesystem::path& data_folder,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // The process number the holder wrote, when there is one.
  static std::optional<std::uint64_t> holder_process(const std::filesystem::path& data_folder);

  enum class Ending { ended, not_this_program, failed };
  struct EndResult {
    Ending ending = Ending::failed;
    // Why it could not be ended, in French.
    std::string reason;
  };
  // Ends the process that holds the lock, only when it runs this very program, and waits for it
  // to be gone (up to `timeout`).
  static EndResult end_holder(const std::filesystem::path& data_folder,
                              std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Stops listening (a request the window has not run is left unanswered) and releases the lock.
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // False when later starts cannot ask for the window (the lock is held all the same).
  bool listening() const;
  // Why later starts cannot ask, when not listening (empty otherwise).
  const std::string& listen_failure() const;

  struct State;

  // Between the listening thread and the window's thread: the listener hands out one callable
  // per request and waits until the window's thread has called it, or the instance stops.
  class PresentGate {
   public:
    std::function<void()> next_request() {
      std::lock_guard lock(shared_->mutex);
      const std::uint64_t number = ++awaited_;
      auto shared = shared_;
      return [shared, number] {
        {
          std::lock_guard done(shared->mutex);
          if (shared->presented < number) shared->presented = number;
        }
        shared->changed.notify_all();
      };
    }
    // True once the last request handed out was run; false when stopped first.
    bool wait() {
      std::unique_lock lock(shared_->mutex);
      shared_->changed.wait(lock,
                            [this] { return shared_->stopped || shared_->presented >= awaited_; });
      return !shared_->stopped;
    }
    void stop() {
      {
        std::lock_guard lock(shared_->mutex);
        shared_->stopped = true;
      }
      shared_->changed.notify_all();
    }

   private:
    struct Shared {
      std::mutex mutex;
      std::condition_variable changed;
      std::uint64_t presented = 0;
      bool stopped = false;
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::uint64_t awaited_ = 0;
  };

 private:
  explicit SingleInstance(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kavori
