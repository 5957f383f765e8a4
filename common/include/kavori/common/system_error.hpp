// The French wording of an operating-system error, for the texts a user reads.
#pragma once

#include <string>
#include <system_error>

namespace kavori {

// A French text for the error number `code`, the same on every machine: the system's own
// wording depends on the locales installed (often English only) and on whether `setlocale`
// already ran. Errors a user can meet (rights, full or read-only disk, missing file, busy port…)
// have their own sentence; any other reads "Erreur système n° <code>". EIO when `code` is 0, so
// that a failure never reads as success.
std::string system_message(int code);

// The French text of the current errno.
std::string last_system_message();

// The same for a code of the system's own calls: an errno value on Linux; a GetLastError() or
// Winsock code on Windows, where the C library's errno covers only its own functions.
std::string native_system_message(unsigned long code);

// The French text of the last failed system call of this thread (errno on Linux,
// GetLastError() on Windows).
std::string last_native_system_message();

// An error code from the standard library: its generic category holds errno values, its system
// category the system's own codes.
std::string system_message(const std::error_code& error);

}  // namespace kavori
