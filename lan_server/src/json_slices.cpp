#include "json_slices.hpp"

#include "kavori/lan/wifi_json.hpp"

namespace kavori {
namespace {

bool json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Just past the string whose opening quote is at `at`.
std::size_t string_end(std::string_view text, std::size_t at) {
  for (++at; at < text.size(); ++at) {
    if (text[at] == '\\') {
      ++at;
    } else if (text[at] == '"') {
      return at + 1;
    }
  }
  return text.size();
}

// Just past the value starting at `at`.
std::size_t value_end(std::string_view text, std::size_t at) {
  if (at >= text.size()) return text.size();
  const char first = text[at];
  if (first == '"') return string_end(text, at);
  if (first == '{' || first == '[') {
    std::size_t depth = 0;
    while (at < text.size()) {
      const char c = text[at];
      if (c == '"') {
        at = string_end(text, at);
        continue;
      }
      if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return at + 1;
      }
      ++at;
    }
    return text.size();
  }
  while (at < text.size() && text[at] != ',' && text[at] != '}' && text[at] != ']' &&
         !json_space(text[at])) {
    ++at;
  }
  return at;
}

}  // namespace

std::size_t skip_json_space(std::string_view text, std::size_t at) {
  while (at < text.size() && json_space(text[at])) ++at;
  return at;
}

void each_json_member(std::string_view text, std::size_t at,
                      const std::function<void(const std::string&, std::string_view)>& visit) {
  at = skip_json_space(text, at + 1);
  while (at < text.size() && text[at] == '"') {
    const std::size_t key_end = string_end(text, at);
    const std::string key = Json::parse(text.substr(at, key_end - at)).get<std::string>();
    at = skip_json_space(text, skip_json_space(text, key_end) + 1);  // past the colon
    const std::size_t end = value_end(text, at);
    visit(key, text.substr(at, end - at));
    at = skip_json_space(text, end);
    if (at < text.size() && text[at] == ',') at = skip_json_space(text, at + 1);
  }
}

void each_json_element(std::string_view text, std::size_t at,
                       const std::function<void(std::string_view)>& visit) {
  at = skip_json_space(text, at + 1);
  while (at < text.size() && text[at] != ']') {
    const std::size_t end = value_end(text, at);
    visit(text.substr(at, end - at));
    at = skip_json_space(text, end);
    if (at < text.size() && text[at] == ',') at = skip_json_space(text, at + 1);
  }
}

}  // namespace kavori
