// The operating system's wording of an error number.
#pragma once

#include <string>

namespace kavori {

// The message of `code` (EIO when `code` is 0, so that a failure never reads as success).
std::string system_message(int code);

// The message of the current errno.
std::string last_system_message();

}  // namespace kavori
