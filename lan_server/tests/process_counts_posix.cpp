/*
 * Counts this process's threads and open descriptors by counting the entries listed under
 * /proc/self/task and /proc/self/fd.
 */
#include <filesystem>

#include "process_counts.hpp"

namespace kavori::testing {

namespace {

std::size_t entry_count(const char* folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

}  // namespace

std::size_t thread_count() {
  return entry_count("/proc/self/task");
}

std::size_t descriptor_count() {
  return entry_count("/proc/self/fd");
}

}  // namespace kavori::testing
