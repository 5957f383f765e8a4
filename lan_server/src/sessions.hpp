// Session records: authentication of a bearer token, the active list, revocation and bounds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "kavori/lan/wifi_runtime.hpp"

namespace kavori {

struct Authenticated {
  std::size_t index = 0;
  Json account;  // the session's account as it stands in `comptes` now
};

struct AuthFailure {
  std::string message;
};

std::variant<Authenticated, AuthFailure> authenticate(LanServerState& state, std::int64_t now,
                                                      std::string_view token);

bool session_active(const Json& session, std::int64_t now);

// A new session record; `token` is the bearer token, the record keeps its digest.
Json new_session_record(const Json& account, std::string_view token, std::string device_label,
                        std::int64_t now);

// The digests of the open sessions `add_session` would revoke to make room for `session`, for
// the journal line of the sign-in (a restart then revokes them too).
Json sessions_pushed_out_by(const LanServerState& state, const Json& session, std::int64_t now);

// Appends a session, revoking the oldest open sessions of the same account beyond the per-account
// bound and forgetting the oldest finished records beyond the overall bound.
void add_session(LanServerState& state, Json session, std::int64_t now);

// Marks revoked every session whose stored digest equals `digest_or_token` or its digest; true
// when a session that was not revoked yet is now.
bool revoke_matching(LanServerState& state, std::string_view digest_or_token, bool accept_digest);

// The digests of the sessions not revoked yet that a revocation by `digest_or_token` (a digest,
// or a bearer token) would end.
Json sessions_revoked_by(const LanServerState& state, std::string_view digest_or_token);

// Whether a session not revoked yet holds this bearer token (expired or idle ones included: a
// sign-out still ends them for good).
bool holds_live_session(const LanServerState& state, std::string_view token);

}  // namespace kavori
