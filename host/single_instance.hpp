#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace kavori {

// One window per data folder: two processes on the same web view storage would each believe
// they own it, and the second one's saves fail.
//
// The first process holds a lock for its whole life (the system drops it with the process, even
// after a crash) and listens on a local channel named after the folder; a later start finds the
// lock taken, asks the first process through that channel to bring its window forward, and ends.
// Linux: a lock on a file of the data folder and an abstract local socket (single_instance_posix);
// Windows: a named mutex and a named pipe (single_instance_windows).
class SingleInstance {
 public:
  // Called on the instance's own thread each time a later start asks for the window; the asker
  // is acknowledged once it returns. A window toolkit hands the request on to its own thread.
  using PresentRequest = std::function<void()>;

  // The lock, or nothing when another process holds it.
  static std::unique_ptr<SingleInstance> acquire(const std::filesystem::path& data_folder,
                                                 PresentRequest on_present);

  struct Answer {
    bool reached = false;
    // Why the holder could not be reached, in French.
    std::string reason;
  };
  // Asks the holder to show its window and waits for its acknowledgement. A holder that has
  // its lock but does not listen yet (it is starting) is asked again until `timeout`.
  static Answer ask_holder_to_present(const std::filesystem::path& data_folder,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Stops listening (waiting for a request being acknowledged) and releases the lock.
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // False when later starts cannot ask for the window (the lock is held all the same).
  bool listening() const;
  // Why later starts cannot ask, when not listening (empty otherwise).
  const std::string& listen_failure() const;

  struct State;

 private:
  explicit SingleInstance(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kavori
