/*
 * Tests sha256_digest against known pairs of input and digest, and tests random_bytes for its
 * length, for variety between calls and for coverage of all byte values.
 */
#include "kavori/common/crypto.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "kavori/common/hex.hpp"

namespace kavori {
namespace {

TEST(Sha256, DigestsMatchThePublishedVectors) {
  const struct {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // The cases include an empty input and a one-million-byte input, so padding and hashing over
  // many blocks are both exercised.
  for (const auto& c : cases) {
    const auto digest = sha256_digest(c.input);
    ASSERT_TRUE(digest.has_value()) << c.input.size();
    EXPECT_EQ(to_lower_hex(*digest), c.digest) << c.input.size();
  }
}

TEST(RandomBytes, GivesTheCountAskedAndDiffersEachTime) {
  // A count of zero must still succeed and give an empty string.
  for (std::size_t count : {0u, 1u, 32u, 4096u}) {
    const auto bytes = random_bytes(count);
    ASSERT_TRUE(bytes.has_value()) << count;
    EXPECT_EQ(bytes->size(), count);
  }
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) seen.insert(*random_bytes(16));
  EXPECT_EQ(seen.size(), 64u);
  // Every byte value shows up in a large draw: the bytes are not, say, text or a narrow range.
  const auto large = *random_bytes(1 << 16);
  const std::set<char> values(large.begin(), large.end());
  // Values are compared as char, so the signedness of char does not matter; 256 distinct values
  // means every byte value occurs.
  EXPECT_EQ(values.size(), 256u);
}

}  // namespace
}  // namespace kavori
