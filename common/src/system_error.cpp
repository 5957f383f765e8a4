#include "kavori/common/system_error.hpp"

#include <cerrno>
#include <system_error>

namespace kavori {

std::string system_message(int code) {
  return std::system_category().message(code != 0 ? code : EIO);
}

std::string last_system_message() {
  return system_message(errno);
}

}  // namespace kavori
