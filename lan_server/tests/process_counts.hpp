// Threads and open descriptors (handles on Windows) of this process, as the system counts them:
// the tests check that a server leaves none behind (process_counts_posix.cpp,
// process_counts_windows.cpp).
#pragma once

#include <cstddef>

namespace kavori::testing {

std::size_t thread_count();
std::size_t descriptor_count();

}  // namespace kavori::testing
