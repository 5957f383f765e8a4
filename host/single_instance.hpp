#pragma once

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
  // Asks the holder to show its window; false when it could not be reached.
  static bool ask_holder_to_present(const std::filesystem::path& data_folder);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Readable when a later start asks for the window; -1 when nobody can ask.
  int listen_fd() const { return listen_fd_; }
  // Takes one waiting request; true when there was one.
  bool take_request();

 private:
  SingleInstance(int lock_fd, int listen_fd) : lock_fd_(lock_fd), listen_fd_(listen_fd) {}
  int lock_fd_;
  int listen_fd_;
};

}  // namespace kavori
