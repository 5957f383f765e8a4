/*
 * On POSIX, native codes are errno values, so the native, errno and system-category messages for
 * the same code must read alike.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

#include "kavori/common/system_error.hpp"

namespace kavori {
namespace {

TEST(NativeSystemMessage, TheSystemsCodesAreErrnoValues) {
  for (const int code : {EACCES, ENOSPC, EADDRINUSE, ECONNREFUSED, EINVAL}) {
    EXPECT_EQ(native_system_message(static_cast<unsigned long>(code)), system_message(code));
    EXPECT_EQ(system_message(std::error_code(code, std::system_category())), system_message(code));
  }
  // Here last_native_system_message reads errno, not a separate error slot.
  errno = EROFS;
  EXPECT_EQ(last_native_system_message(), "Disque en lecture seule");
}

}  // namespace
}  // namespace kavori
