/*
 * Keeps one failure counter per throttle key in state.attempts and builds the key for each kind of
 * failure. count_failure prunes old counters and bounds the table, then raises the key's counter;
 * once the key's allowance is spent, it sets blocked_until_ms. blocked_for reads those dates back
 * over a set of keys, and clear_failures drops one counter. A device cookie is a nonce plus a
 * double SHA-256 of it keyed by state.device_secret. device_cookie_for creates that secret
 * whenever the stored one is not 64 lowercase hex characters.
 */
#include "throttling.hpp"

#include <algorithm>

#include "kavori/common/hex.hpp"
#include "kavori/lan/text.hpp"

namespace kavori {
namespace {

// Failures allowed to a pair, a sign-in address or a join address before their first wait.
constexpr std::int64_t kFreeFailures = 5;
// An identifier alone is known to everyone on the Wi-Fi: only a flood of failures from many
// addresses slows it down.
constexpr std::int64_t kFreeFailuresPerIdentifier = 100;
constexpr std::int64_t kFirstDelayMs = 30'000;
constexpr std::int64_t kLongestDelayMs = 900'000;
// A day: a counter idle this long is forgotten unless it is still blocked.
constexpr std::int64_t kCounterMemoryMs = 86'400'000;
// Upper bound on state.attempts; adding a key past it first evicts the counter whose last failure
// is oldest.
constexpr std::size_t kMaxCounters = 10'000;

void forget_old_counters(LanServerState& state, std::int64_t now) {
  for (auto it = state.attempts.begin(); it != state.attempts.end();) {
    const bool blocked = it->second.blocked_until_ms > now;
    // A counter still blocked is kept, however old its last failure.
    if (!blocked && now - it->second.last_failure_ms > kCounterMemoryMs) {
      it = state.attempts.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

ThrottleKey pair_key(std::string_view address, std::string_view identifier) {
  return {"paire:" + std::string(address) + "|" + std::string(identifier), kFreeFailures};
}

ThrottleKey identifier_key(std::string_view identifier) {
  // An identifier's longest wait is the first delay, so its blocks never exceed 30 s.
  return {"identifiant:" + std::string(identifier), kFreeFailuresPerIdentifier, kFirstDelayMs};
}

ThrottleKey sign_in_address_key(std::string_view address) {
  return {"adresse:" + std::string(address), kFreeFailures};
}

ThrottleKey join_address_key(std::string_view address) {
  return {"rejoindre:" + std::string(address), kFreeFailures};
}

std::optional<std::int64_t> blocked_for(const LanServerState& state, std::int64_t now,
                                        const std::vector<ThrottleKey>& keys) {
  // Keys never counted, or whose date has passed, add nothing; nullopt when no key is blocked at
  // all.
  std::int64_t longest = 0;
  for (const auto& key : keys) {
    const auto it = state.attempts.find(key.name);
    if (it != state.attempts.end() && it->second.blocked_until_ms > now) {
      longest = std::max(longest, it->second.blocked_until_ms - now);
    }
  }
  if (longest > 0) return longest;
  return std::nullopt;
}

void count_failure(LanServerState& state, std::int64_t now, const ThrottleKey& key) {
  forget_old_counters(state, now);
  if (state.attempts.size() >= kMaxCounters && !state.attempts.contains(key.name)) {
    // Keep the table bounded: forget the counter whose last failure is oldest.
    auto oldest = state.attempts.begin();
    for (auto it = state.attempts.begin(); it != state.attempts.end(); ++it) {
      if (it->second.last_failure_ms < oldest->second.last_failure_ms) oldest = it;
    }
    state.attempts.erase(oldest);
  }
  auto& counter = state.attempts[key.name];
  // A counter last hit more than a day ago starts over from zero before this failure counts.
  if (counter.failures > 0 && now - counter.last_failure_ms > kCounterMemoryMs) counter = {};
  counter.failures += 1;
  counter.last_failure_ms = now;
  if (counter.failures >= key.free_failures) {
    // With 5 free failures, the 5th failure blocks 30 s, the 6th 60 s and the 9th 480 s. The 10th
    // would be 960 s and is held to 900 s. Capping the doublings at 10 keeps the shift small.
    const std::int64_t doublings = std::min<std::int64_t>(counter.failures - key.free_failures, 10);
    const std::int64_t delay =
        std::min({kFirstDelayMs << doublings, kLongestDelayMs, key.longest_wait_ms});
    counter.blocked_until_ms = now + delay;
  }
}

void clear_failures(LanServerState& state, const ThrottleKey& key) {
  state.attempts.erase(key.name);
}

namespace {

// The 0x1f separators keep the fields apart, so identifier "ab" with nonce "c" hashes differently
// from "a" with "bc".
std::string device_signature(const std::string& secret, std::string_view identifier,
                             std::string_view nonce) {
  // Hashed twice with the key, so that no signature can be extended into another.
  const std::string inner =
      sha256_hex(secret + '\x1f' + std::string(identifier) + '\x1f' + std::string(nonce));
  return sha256_hex(secret + inner);
}

}  // namespace

std::string device_cookie_for(LanServerState& state, std::string_view identifier) {
  if (!is_lower_hex64(state.device_secret)) state.device_secret = random_lower_hex(32);
  const std::string nonce = random_lower_hex(16);
  // An empty string when no valid secret could be made or no nonce was drawn; otherwise nonce, a
  // dot, then the signature.
  if (!is_lower_hex64(state.device_secret) || nonce.empty()) return {};
  return nonce + "." + device_signature(state.device_secret, identifier, nonce);
}

bool device_cookie_proves(const LanServerState& state, std::string_view identifier,
                          std::string_view cookie) {
  // Accepted shape: 32 lowercase hex characters of nonce, a dot, then 64 characters of signature.
  // The signature is recomputed from the nonce and compared with secrets_equal.
  if (!is_lower_hex64(state.device_secret) || cookie.size() != 32 + 1 + 64) return false;
  const std::string_view nonce = cookie.substr(0, 32);
  if (cookie[32] != '.' || nonce.find_first_not_of("0123456789abcdef") != std::string_view::npos) {
    return false;
  }
  return secrets_equal(device_signature(state.device_secret, identifier, nonce), cookie.substr(33));
}

std::string wait_text(std::int64_t wait_ms) {
  // Rounded up to whole seconds, then to minutes: 1 ms gives "1 seconde", 61 000 ms gives 61 s and
  // so "2 minutes", and 900 000 gives "15 minutes".
  const std::int64_t seconds = (wait_ms + 999) / 1000;
  if (seconds < 60) return std::to_string(seconds) + (seconds > 1 ? " secondes" : " seconde");
  const std::int64_t minutes = (seconds + 59) / 60;
  return std::to_string(minutes) + (minutes > 1 ? " minutes" : " minute");
}

}  // namespace kavori
