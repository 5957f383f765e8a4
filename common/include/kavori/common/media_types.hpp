#pragma once

#include <string_view>

namespace kavori {

// Media type of a carried or served file, chosen by the lower-cased ending of its path.
std::string_view media_type_for_path(std::string_view path);

}  // namespace kavori
