#pragma once

#include <string>
#include <string_view>

namespace kavori {

// Turns a name chosen by the page into one safe path component: only ASCII letters, digits,
// space, "_", "-" and "." survive (anything else, accented letters and separators included,
// becomes "_"), outer white space and outer dots are dropped, and a result that is empty or
// still holds ".." gives `fallback` instead.
std::string sanitize_name(std::string_view text, std::string_view fallback);

}  // namespace kavori
