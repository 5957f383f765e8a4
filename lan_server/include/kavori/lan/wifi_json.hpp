// The JSON type of the LAN server and its one serialisation.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace kavori {

// Member order of every JSON document the server writes follows insertion order.
using Json = nlohmann::ordered_json;

// The server's serialisation of any JSON value (invalid UTF-8 replaced, never throws).
inline std::string dump_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace kavori
