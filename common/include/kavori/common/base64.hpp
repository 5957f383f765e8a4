#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kavori {

// Decodes standard base64 (RFC 4648 alphabet with "+" and "/") leniently: ASCII white space is
// ignored, reading stops at the first "=", leftover bits are dropped and neither the padding
// nor the length is checked. Any other character outside the alphabet gives std::nullopt.
// The bytes are returned in a std::string.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace kavori
