/*
 * Table tests for the shared text helpers: percent decoding with a choice for '+', repair of
 * invalid UTF-8, trimming and ASCII lowering, JSON nesting depth measured whole or in pieces,
 * hexadecimal encoding and checks, and media types chosen from a path's ending. Each test calls a
 * helper directly and compares exact strings or counts.
 */
#include "kavori/common/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavori/common/hex.hpp"
#include "kavori/common/media_types.hpp"

namespace kavori {
namespace {

TEST(PercentDecode, Table) {
  struct Case {
    std::string_view input;
    PlusSign plus;
    std::string expected;
  };
  // Malformed escapes stay as written: a trailing '%', '%4' with one digit and '%zz' pass through,
  // while a following valid '%41' still decodes. Decoded bytes that are not valid UTF-8 are
  // replaced with one replacement sequence per bad byte, three of them for '%E0%80%80'. A decoded
  // zero byte is kept and does not end the text.
  const Case cases[] = {
      {"a%20b", PlusSign::Space, "a b"},
      {"a+b", PlusSign::Space, "a b"},
      {"a+b", PlusSign::Kept, "a+b"},
      {"%C3%A9t%C3%A9", PlusSign::Space, "\xC3\xA9t\xC3\xA9"},
      {"%c3%a9", PlusSign::Kept, "\xC3\xA9"},
      {"100%", PlusSign::Space, "100%"},
      {"%4", PlusSign::Space, "%4"},
      {"%zz%41", PlusSign::Space, "%zzA"},
      {"%FF", PlusSign::Space, "\xEF\xBF\xBD"},
      {"%E0%80%80x", PlusSign::Kept, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"},
      {"%00", PlusSign::Space, std::string(1, '\0')},
  };
  for (const auto& c : cases) {
    // Labels each failure with its input, so a failing row can be told apart from the others.
    SCOPED_TRACE(std::string(c.input));
    EXPECT_EQ(percent_decode(c.input, c.plus), c.expected);
  }
}

TEST(Utf8, InvalidSequencesAreReplacedOneByteAtATime) {
  EXPECT_EQ(to_valid_utf8("ok \xC3\xA9"), "ok \xC3\xA9");
  // A lone lead byte with nothing after it becomes one replacement sequence.
  EXPECT_EQ(to_valid_utf8("\xC3"), "\xEF\xBF\xBD");
  // Above U+10FFFF: four malformed bytes.
  EXPECT_EQ(to_valid_utf8("\xF4\x90\x80\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  // first_code_points counts code points, not bytes: the first two code points here take three
  // bytes, and a count past the end returns the whole text.
  EXPECT_EQ(first_code_points("\xC3\xA9t\xC3\xA9", 2), "\xC3\xA9t");
  EXPECT_EQ(first_code_points("abc", 10), "abc");
}

TEST(Text, TrimAndLower) {
  EXPECT_EQ(trim(" \t a b \r\n"), "a b");
  EXPECT_EQ(trim("   "), "");
  // Only ASCII letters are lowered: the two-byte letter passes through unchanged, while G, R, A, N
  // and T become lower case.
  EXPECT_EQ(ascii_lower("GéRANT"), "g\xC3\xA9rant");
}

TEST(JsonDepth, CountsNestingOutsideStrings) {
  EXPECT_EQ(json_nesting_depth("{}"), 1u);
  EXPECT_EQ(json_nesting_depth(R"({"a":[{"b":[]}]})"), 4u);
  // Brackets inside a JSON string do not count, even after an escaped quote, so only the outer
  // brace adds depth.
  EXPECT_EQ(json_nesting_depth(R"({"a":"[[[[\"[["})"), 1u);
  // Unclosed brackets still count: 100000 openers measure 100000, because the result is the
  // deepest level reached, not a balanced total.
  EXPECT_EQ(json_nesting_depth(std::string(100000, '[')), 100000u);
  // A bare number has no nesting and measures 0.
  EXPECT_EQ(json_nesting_depth("12"), 0u);
}

// Fed in pieces cut at every byte, a text measures as it does whole: a string or an escape cut
// across pieces still hides its brackets.
TEST(JsonDepth, PiecesMeasureAsTheWholeText) {
  // The third text ends one string right after an escaped backslash and puts an escaped quote
  // inside another string, so some cut points fall between a backslash and the byte it escapes.
  const std::vector<std::string> texts = {R"({"a":[{"b":[]}]})", R"({"a":"[[[[\"[["})",
                                          R"(["\\",[["x\"]"]]])", "[[[]]][[[[]]]]", "12"};
  for (const std::string& text : texts) {
    const std::size_t whole = json_nesting_depth(text);
    // Every pair of cut points, including ones that leave an empty first, middle or last piece,
    // splits the text into three feeds. The meter must carry its in-string and after-backslash
    // state across feed calls for the result to match the whole-text measure.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      for (std::size_t second = cut; second <= text.size(); ++second) {
        JsonDepthMeter meter;
        meter.feed(std::string_view(text).substr(0, cut));
        meter.feed(std::string_view(text).substr(cut, second - cut));
        meter.feed(std::string_view(text).substr(second));
        EXPECT_EQ(meter.deepest(), whole) << text << " cut at " << cut << " and " << second;
      }
    }
  }
}

TEST(Hex, EncodesAndChecks) {
  // Each byte gives two lower-case digits, so three bytes give six. The explicit length of 3 keeps
  // the leading zero byte in the string.
  EXPECT_EQ(to_lower_hex(std::string("\x00\xff\x10", 3)), "00ff10");
  EXPECT_TRUE(is_lower_hex("00ff10", 6));
  // is_lower_hex needs both the exact length and lower-case digits only, so upper-case digits, or
  // five digits where six are wanted, fail.
  EXPECT_FALSE(is_lower_hex("00FF10", 6));
  EXPECT_FALSE(is_lower_hex("00ff1", 6));
  // hex_digit_value also accepts upper case, and gives -1 for a character that is not a digit.
  EXPECT_EQ(hex_digit_value('F'), 15);
  EXPECT_EQ(hex_digit_value('g'), -1);
}

TEST(Hex, RandomBytesDifferEachTime) {
  // Sixteen random bytes give 32 lower-case digits. A second draw is expected to differ, and zero
  // bytes give an empty text.
  const auto first = random_lower_hex(16);
  EXPECT_TRUE(is_lower_hex(first, 32)) << first;
  EXPECT_NE(random_lower_hex(16), first);
  EXPECT_EQ(random_lower_hex(0), "");
}

TEST(MediaTypes, FollowThePathEnding) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"assets/app.JS", "application/javascript; charset=utf-8"},
      {"style.css", "text/css; charset=utf-8"},
      {"icon-256.png", "image/png"},
      {"favicon.svg", "image/svg+xml"},
      {"fonts/Roboto.woff2", "font/woff2"},
      {"manifest.webmanifest", "application/manifest+json"},
      {"notes.txt", "text/plain; charset=utf-8"},
      {"archive.bin", "application/octet-stream"},
      {"js", "application/octet-stream"},
  };
  // Matching ignores the case of the ending, as 'app.JS' shows. An unknown ending, or a name with
  // no dot at all such as 'js', falls back to octet-stream.
  for (const auto& [path, type] : cases) EXPECT_EQ(media_type_for_path(path), type) << path;
}

}  // namespace
}  // namespace kavori
