// Throttling of failed sign-ins and joins.
//
// A sign-in failure counts against the pair (address, identifier), against the address and,
// with a much higher allowance, against the identifier alone: someone guessing from one device
// is slowed down there, without locking the account's owner out of their own device. The
// identifier alone is known to everyone on the Wi-Fi: its wait is short (30 s, never more than
// the first wait of an address), a success clears it, and a phone that signed in to it before,
// proving it with its device cookie, is not held by it at all (nor counts against it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavori/lan/wifi_runtime.hpp"

namespace kavori {

struct ThrottleKey {
  std::string name;
  std::int64_t free_failures;  // failures allowed before the first wait
  std::int64_t longest_wait_ms = 900'000;
};

ThrottleKey pair_key(std::string_view address, std::string_view identifier);
ThrottleKey identifier_key(std::string_view identifier);
ThrottleKey sign_in_address_key(std::string_view address);
ThrottleKey join_address_key(std::string_view address);

// Remaining wait when any of the keys is blocked.
std::optional<std::int64_t> blocked_for(const LanServerState& state, std::int64_t now,
                                        const std::vector<ThrottleKey>& keys);

// Counts one failure; once the key's allowance is spent, each failure blocks it for 30 s,
// doubling up to the key's longest wait (15 min, 30 s for an identifier alone).
void count_failure(LanServerState& state, std::int64_t now, const ThrottleKey& key);

void clear_failures(LanServerState& state, const ThrottleKey& key);

// The device cookie of a successful sign-in to `identifier`: a random number and its signature
// by the state's key. Proves that the phone holding it signed in to that identifier before.
std::string device_cookie_for(LanServerState& state, std::string_view identifier);
bool device_cookie_proves(const LanServerState& state, std::string_view identifier,
                          std::string_view cookie);

// "30 secondes", "1 minute", "15 minutes".
std::string wait_text(std::int64_t wait_ms);

}  // namespace kavori
