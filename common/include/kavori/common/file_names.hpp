// File and folder names chosen by the page or by a published identifier.
#pragma once

#include <string>
#include <string_view>

namespace kavori {

// Turns a name into one safe path component: only ASCII letters, digits, space, "_", "-" and
// "." survive; every other character (an accented letter, a separator, each byte that is not
// well-formed UTF-8) becomes one "_"; outer white space and outer dots are dropped; a result
// that is empty or still holds ".." gives `fallback` instead.
std::string sanitize_name(std::string_view text, std::string_view fallback);

}  // namespace kavori
