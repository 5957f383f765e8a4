// Throttling of failed sign-ins and joins.
//
// A sign-in failure counts against the pair (address, identifier), against the address and,
// with a much higher allowance, against the identifier alone: someone guessing from one device
// is slowed down there, without locking the account's owner out of their own device.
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
};

ThrottleKey pair_key(std::string_view address, std::string_view identifier);
ThrottleKey identifier_key(std::string_view identifier);
ThrottleKey sign_in_address_key(std::string_view address);
ThrottleKey join_address_key(std::string_view address);

// Remaining wait when any of the keys is blocked.
std::optional<std::int64_t> blocked_for(const LanServerState& state, std::int64_t now,
                                        const std::vector<ThrottleKey>& keys);

// Counts one failure; once the key's allowance is spent, each failure blocks it for 30 s,
// doubling up to 15 min.
void count_failure(LanServerState& state, std::int64_t now, const ThrottleKey& key);

void clear_failures(LanServerState& state, const ThrottleKey& key);

// "30 secondes", "1 minute", "15 minutes".
std::string wait_text(std::int64_t wait_ms);

}  // namespace kavori
