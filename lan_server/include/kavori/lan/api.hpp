// The collaboration API under /api/wifi/ and the host-side operations on the server state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "kavori/lan/http.hpp"
#include "kavori/lan/wifi_runtime.hpp"

namespace kavori {

inline constexpr std::int64_t kSessionLifetimeMs = 86'400'000;
inline constexpr std::int64_t kSessionIdleMs = 300'000;
inline constexpr std::size_t kAppliedOpLimit = 1000;
inline constexpr std::int64_t kMaxSafeInteger = 9'007'199'254'740'991;  // 2^53 - 1

struct ApiRequest {
  std::string_view method;
  std::string_view path;
  std::string_view query;
  std::string_view bearer_token;
  std::string_view client_address;
  std::string_view body;
};

bool is_api_route(std::string_view method, std::string_view path);

// Answers one API request; the caller holds the state lock.
Response handle_api_locked(LanServerState& state, const LanEnvironment& environment,
                           const ApiRequest& request);

// Takes the state lock, builds the answer and releases the lock before returning.
Response handle_api(WifiRuntime& runtime, const ApiRequest& request);

Response json_response(int status, const Json& value);
Response error_response(int status, std::string_view message);

// Host-side operations; the caller holds the state lock.
void apply_snapshot(LanServerState& state, const Json& snapshot);
void load_persisted_state(LanServerState& state, const LanEnvironment& environment);
void persist_state(const LanServerState& state, const LanEnvironment& environment);
Json active_sessions(const LanServerState& state, std::int64_t now_ms);
// Marks revoked every session whose token, or token digest, equals `token`.
void revoke_session(LanServerState& state, std::string_view token);
// Pull result: pending mutations handed over, changed lists, active sessions, revision.
Json drain_pending(LanServerState& state, std::int64_t now_ms);
Json status_document(const LanServerState& state, bool running, std::int64_t now_ms);

std::optional<std::filesystem::path> state_file_path(const LanServerState& state,
                                                     const LanEnvironment& environment);

// The server's serialisation of any JSON value (invalid UTF-8 replaced, never throws).
std::string dump_json(const Json& value);

}  // namespace kavori
