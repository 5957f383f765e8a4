// UTF-8 to and from the UTF-16 of the Windows calls (Windows only: wide_text_windows.cpp).
#pragma once

#include <string>
#include <string_view>

namespace kavori {

// Each malformed sequence becomes U+FFFD.
std::wstring wide_from_utf8(std::string_view text);
std::string utf8_from_wide(std::wstring_view text);

}  // namespace kavori
