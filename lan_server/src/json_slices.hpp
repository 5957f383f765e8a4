// Walking the members and elements of a JSON text already known to be valid, without building it:
// a large publication is taken apart one record at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Nothing when `pieces`, one after the other, are one valid JSON text; else the parser's message,
// as for the joined text.
std::optional<std::string> json_pieces_error(const std::vector<std::string>& pieces);

// A valid JSON text kept as the pieces it arrived in, read from the front without joining them:
// each piece is released once loaded, and the text before the position given to `release_before`
// is dropped at the next load, so that about a piece is held beside the pieces not read yet.
// Positions count from the start of the whole text.
class PiecedJsonText {
 public:
  explicit PiecedJsonText(std::vector<std::string>&& pieces) : pieces_(std::move(pieces)) {}

  // Whether the text goes on at `at`, loading pieces up to it.
  bool has(std::size_t at) {
    while (at >= base_ + window_.size()) {
      if (next_ == pieces_.size()) return false;
      load();
    }
    return true;
  }
  // The character at `at`, which `has` said is there.
  char char_at(std::size_t at) const { return window_[at - base_]; }
  std::size_t skip_space(std::size_t at);
  // Just past the value starting at `at`.
  std::size_t value_end(std::size_t at);
  // Text between two positions loaded and not released; valid until the next load.
  std::string_view slice(std::size_t begin, std::size_t end) const {
    return std::string_view(window_).substr(begin - base_, end - begin);
  }
  void release_before(std::size_t at) {
    if (at > keep_) keep_ = at;
  }

 private:
  void load();

  std::vector<std::string> pieces_;
  std::size_t next_ = 0;  // the first piece not loaded yet
  std::string window_;
  std::size_t base_ = 0;  // position of the window's first character
  std::size_t keep_ = 0;  // the text before it is no longer needed
};

}  // namespace kavori
