#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace kavori {

// One window per data folder: two processes on the same web view storage would each believe
// they own it, and the second one's saves fail.
//
// The first process holds a lock on a file of the data folder for its whole life (the system
// drops it with the process, even after a crash) and listens on a local socket named after the
// folder; a later start finds the lock taken, asks the first process through that socket to
// bring its window forward, and ends.
class SingleInstance {
 public:
  // The lock, or nothing when another process holds it.
  static std::unique_ptr<SingleInstance> acquire(const std::filesystem::path& data_folder);

  struct Answer {
    bool reached = false;
    // Why the holder could not be reached, in the system's words.
    std::string reason;
  };
  // Asks the holder to show its window and waits for its acknowledgement. A holder that has
  // its lock but does not listen yet (it is starting) is asked again until `timeout`.
  static Answer ask_holder_to_present(const std::filesystem::path& data_folder,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Readable when a later start asks for the window; -1 when nobody can ask.
  int listen_fd() const { return listen_fd_; }
  // Why nobody can ask, when listen_fd() is -1 (empty otherwise).
  const std::string& listen_failure() const { return listen_failure_; }
  // Takes one waiting request and acknowledges it; true when there was one.
  bool take_request();

 private:
  SingleInstance(int lock_fd, int listen_fd, std::string listen_failure)
      : lock_fd_(lock_fd), listen_fd_(listen_fd), listen_failure_(std::move(listen_failure)) {}
  int lock_fd_;
  int listen_fd_;
  std::string listen_failure_;
};

}  // namespace kavori
