// The French wording of an operating-system error, for the texts a user reads.
#pragma once

#include <string>

namespace kavori {

// A French text for the error number `code`, the same on every machine: the system's own
// wording depends on the locales installed (often English only) and on whether `setlocale`
// already ran. Errors a user can meet (rights, full or read-only disk, missing file, busy port…)
// have their own sentence; any other reads "Erreur système n° <code>". EIO when `code` is 0, so
// that a failure never reads as success.
std::string system_message(int code);

// The French text of the current errno.
std::string last_system_message();

}  // namespace kavori
