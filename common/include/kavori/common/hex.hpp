// Lower-case hexadecimal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kavori {

std::string to_lower_hex(std::string_view bytes);

// `byte_count` bytes from the system's random source, as lower-case hexadecimal; empty when the
// source cannot be read.
std::string random_lower_hex(std::size_t byte_count);

// Value of one hexadecimal digit (either case), -1 for anything else.
int hex_digit_value(char c);

// Exactly `length` characters, each 0-9 or a-f.
bool is_lower_hex(std::string_view text, std::size_t length);

}  // namespace kavori
