#include <cerrno>

#include "kavori/common/system_error.hpp"

namespace kavori {

// The system's calls report errno values on Linux: one table serves both.
std::string native_system_message(unsigned long code) {
  return system_message(static_cast<int>(code));
}

std::string last_native_system_message() {
  return system_message(errno);
}

}  // namespace kavori
