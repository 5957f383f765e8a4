#include "kavori/common/base64.hpp"

#include <gtest/gtest.h>

namespace kavori {
namespace {

struct Case {
  const char* input;
  std::optional<std::string> expected;
};

TEST(DecodeBase64, Table) {
  const Case cases[] = {
      {"QUJD", "ABC"},
      {"QUJD\n", "ABC"},
      {"QU\r\nJD\t \f", "ABC"},
      {"QUJ*", std::nullopt},
      {"QUJDRA==", "ABCD"},
      {"QUJDRA", "ABCD"},   // padding not required
      {"QUJDRA=", "ABCD"},  // nor checked
      {"QUJD=!!!", "ABC"},  // reading stops at the first "="
      {"Q", ""},            // leftover bits dropped
      {"", ""},
      {"+/+/", std::string("\xFB\xFF\xBF", 3)},
      {"-_-_", std::nullopt},    // URL-safe alphabet is not accepted
      {"QUJD\v", std::nullopt},  // vertical tab is not skipped white space
      {"4pyT", "\xE2\x9C\x93"},
      {"AAEC", std::string("\x00\x01\x02", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(decode_base64(c.input), c.expected);
  }
}

}  // namespace
}  // namespace kavori
