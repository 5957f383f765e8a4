// Walking the members and elements of a JSON text already known to be valid, without building it:
// a large publication is taken apart one record at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kavori {

// Position of the first character at or after `at` that is not JSON whitespace.
std::size_t skip_json_space(std::string_view text, std::size_t at);

// Calls `visit` with each member's decoded key and the text of its value, for the object whose
// `{` is at `at`. The text must be valid JSON.
void each_json_member(
    std::string_view text, std::size_t at,
    const std::function<void(const std::string& key, std::string_view value)>& visit);

// Calls `visit` with the text of each element of the array whose `[` is at `at`.
void each_json_element(std::string_view text, std::size_t at,
                       const std::function<void(std::string_view element)>& visit);

}  // namespace kavori
