// The collaboration API under /api/wifi/ and the host-side operations on the server state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "kavori/lan/http.hpp"
#include "kavori/lan/wifi_json.hpp"
#include "kavori/lan/wifi_runtime.hpp"

namespace kavori {

inline constexpr std::int64_t kSessionLifetimeMs = 86'400'000;
inline constexpr std::int64_t kSessionIdleMs = 300'000;
inline constexpr std::size_t kAppliedOpLimit = 1000;
inline constexpr std::size_t kSessionsPerAccount = 20;
inline constexpr std::int64_t kMaxSafeInteger = 9'007'199'254'740'991;  // 2^53 - 1

inline constexpr std::string_view kNotPersisted =
    "Enregistrement impossible sur l'appareil maître.";

struct ApiRequest {
  std::string_view method;
  std::string_view path;
  std::string_view query;
  std::string_view bearer_token;
  std::string_view client_address;
  std::string_view body;
};

// A request body as JSON: an object, or an empty object when the text is not one.
struct RequestBody {
  Json value = Json::object();
  bool too_deep = false;
};
RequestBody parse_request_body(std::string_view text);

bool is_api_route(std::string_view method, std::string_view path);

// The largest body a route reads.
std::uint64_t body_limit(std::string_view method, std::string_view path);

// What can be answered before reading a body: a body announced larger than the route reads
// (413), or a sign-in or join from an address that is made to wait (429). Takes the lock briefly.
std::optional<Response> answer_before_body(WifiRuntime& runtime, std::string_view method,
                                           std::string_view path, std::string_view client_address,
                                           std::uint64_t content_length);

// Answers one API request whose body is already parsed; the caller holds the state lock. The
// answer may carry work for after the lock (`Response::complete`).
Response route_api_locked(LanServerState& state, const LanEnvironment& environment,
                          const ApiRequest& request, const RequestBody& body);

// Parses the body, answers under the lock and completes the answer: for callers that hold the
// lock themselves (tests, fuzzing).
Response handle_api_locked(LanServerState& state, const LanEnvironment& environment,
                           const ApiRequest& request);

// Parses the body without the lock, answers under the lock, completes the answer after it.
Response handle_api(WifiRuntime& runtime, const ApiRequest& request);

Response json_response(int status, const Json& value);
Response error_response(int status, std::string_view message);

// Host-side operations; the caller holds the state lock.
void apply_snapshot(LanServerState& state, const Json& snapshot);
// Same, taking the snapshot apart so that its tables are not held twice.
void apply_snapshot(LanServerState& state, Json&& snapshot);
// Merges `wifi_state.json` into memory: union of sessions, operations and pending mutations.
void load_persisted_state(LanServerState& state, const LanEnvironment& environment);
// Writes `wifi_state.json`; false when it could not be written.
bool persist_state(const LanServerState& state, const LanEnvironment& environment);
// Puts an accepted mutation into the published tables.
void reapply_mutation(PublishedTables& tables, const Json& mutation);
Json active_sessions(const LanServerState& state, std::int64_t now_ms);
// Marks revoked every session whose token, or token digest, equals `token`.
void revoke_session(LanServerState& state, std::string_view token);
// Pull result: pending mutations handed over, changed lists, active sessions, revision.
Json drain_pending(LanServerState& state, std::int64_t now_ms);
Json status_document(const LanServerState& state, bool running, std::int64_t now_ms);

std::optional<std::filesystem::path> state_file_path(const LanServerState& state,
                                                     const LanEnvironment& environment);

}  // namespace kavori
