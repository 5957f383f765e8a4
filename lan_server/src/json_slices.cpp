#include "json_slices.hpp"

#include <iterator>

#include "kavori/lan/wifi_json.hpp"

namespace kavori {
namespace {

bool json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The walks below read a text through `has(at)` (whether it goes on at `at`) and `char_at(at)`:
// a whole text, or one still in pieces (`PiecedJsonText`).
struct WholeText {
  std::string_view text;
  bool has(std::size_t at) const { return at < text.size(); }
  char char_at(std::size_t at) const { return text[at]; }
};

template <typename Text>
std::size_t space_end(Text& text, std::size_t at) {
  while (text.has(at) && json_space(text.char_at(at))) ++at;
  return at;
}

// Just past the string whose opening quote is at `at`.
template <typename Text>
std::size_t string_end(Text& text, std::size_t at) {
  bool escaped = false;
  for (++at; text.has(at); ++at) {
    const char c = text.char_at(at);
    if (escaped) {
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '"') {
      return at + 1;
    }
  }
  return at;
}

// Just past the value starting at `at`.
template <typename Text>
std::size_t value_end(Text& text, std::size_t at) {
  if (!text.has(at)) return at;
  const char first = text.char_at(at);
  if (first == '"') return string_end(text, at);
  if (first == '{' || first == '[') {
    std::size_t depth = 0;
    while (text.has(at)) {
      const char c = text.char_at(at);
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
    return at;
  }
  while (text.has(at)) {
    const char c = text.char_at(at);
    if (c == ',' || c == '}' || c == ']' || json_space(c)) break;
    ++at;
  }
  return at;
}

}  // namespace

std::size_t skip_json_space(std::string_view text, std::size_t at) {
  WholeText whole{text};
  return space_end(whole, at);
}

void each_json_member(std::string_view text, std::size_t at,
                      const std::function<void(const std::string&, std::string_view)>& visit) {
  at = skip_json_space(text, at + 1);
  WholeText whole{text};
  while (at < text.size() && text[at] == '"') {
    const std::size_t key_end = string_end(whole, at);
    const std::string key = Json::parse(text.substr(at, key_end - at)).get<std::string>();
    at = skip_json_space(text, skip_json_space(text, key_end) + 1);  // past the colon
    const std::size_t end = value_end(whole, at);
    visit(key, text.substr(at, end - at));
    at = skip_json_space(text, end);
    if (at < text.size() && text[at] == ',') at = skip_json_space(text, at + 1);
  }
}

void each_json_element(std::string_view text, std::size_t at,
                       const std::function<void(std::string_view)>& visit) {
  at = skip_json_space(text, at + 1);
  WholeText whole{text};
  while (at < text.size() && text[at] != ']') {
    const std::size_t end = value_end(whole, at);
    visit(text.substr(at, end - at));
    at = skip_json_space(text, end);
    if (at < text.size() && text[at] == ',') at = skip_json_space(text, at + 1);
  }
}

namespace {

// The characters of the pieces one after the other, for the parser.
class PiecesIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  PiecesIterator(const std::vector<std::string>& pieces, std::size_t piece)
      : pieces_(&pieces), piece_(piece) {
    skip_empty();
  }
  reference operator*() const { return (*pieces_)[piece_][at_]; }
  PiecesIterator& operator++() {
    if (++at_ == (*pieces_)[piece_].size()) {
      ++piece_;
      at_ = 0;
      skip_empty();
    }
    return *this;
  }
  PiecesIterator operator++(int) {
    PiecesIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const PiecesIterator& other) const {
    return piece_ == other.piece_ && at_ == other.at_;
  }
  bool operator!=(const PiecesIterator& other) const { return !(*this == other); }

 private:
  void skip_empty() {
    while (piece_ < pieces_->size() && (*pieces_)[piece_].empty()) ++piece_;
  }

  const std::vector<std::string>* pieces_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<std::string> json_pieces_error(const std::vector<std::string>& pieces) {
  const PiecesIterator begin(pieces, 0);
  const PiecesIterator end(pieces, pieces.size());
  if (Json::accept(begin, end)) return std::nullopt;
  try {
    // Parsed again only for the parser's message.
    const Json unreachable = Json::parse(begin, end);
    (void)unreachable;
  } catch (const Json::parse_error& error) {
    return std::string(error.what());
  }
  return std::string("texte JSON invalide");
}

void PiecedJsonText::load() {
  const std::size_t dropped = std::min(keep_ - base_, window_.size());
  if (dropped == 0) {
    // Nothing read to its end since the last piece: a value longer than a piece, which grows in
    // place (by doubling) rather than being copied again with each piece.
    window_ += pieces_[next_];
    std::string().swap(pieces_[next_]);
    ++next_;
    return;
  }
  // The text still needed and the next piece, in a string of their size: appending instead would
  // leave room for twice as much.
  std::string next;
  next.reserve(window_.size() - dropped + pieces_[next_].size());
  next.append(window_, dropped);
  next.append(pieces_[next_]);
  std::string().swap(pieces_[next_]);
  ++next_;
  base_ += dropped;
  window_.swap(next);
}

std::size_t PiecedJsonText::skip_space(std::size_t at) {
  return space_end(*this, at);
}

std::size_t PiecedJsonText::value_end(std::size_t at) {
  return kavori::value_end(*this, at);
}

}  // namespace kavori
