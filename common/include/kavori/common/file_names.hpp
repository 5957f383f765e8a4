// File and folder names chosen by the page or by a published identifier.
#pragma once

#include <string>
#include <string_view>

namespace kavori {

// Turns a name into one safe path component on every system: only ASCII letters, digits, space,
// "_", "-" and "." survive; every other character (an accented letter, a separator, a drive's
// colon, each byte that is not well-formed UTF-8) becomes one "_"; outer white space, leading
// dots and trailing dots and spaces are dropped; a result that is empty, still holds "..", or is
// a device name Windows reserves (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without an
// extension, in any case) gives `fallback` instead.
std::string sanitize_name(std::string_view text, std::string_view fallback);

}  // namespace kavori
