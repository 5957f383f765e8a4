// The collaboration API under /api/wifi/ and the host-side operations on the server state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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

// How a change reaches the disk while the state lock is held: through `lock`, the lock is let go
// during the write, so that reads go on, and taken again after it. Without it the lock stays held
// (callers that hold it themselves: tests, fuzzing). Changes are written one at a time
// (`WifiRuntime::disk_mutex`, taken before the state lock), so that nothing a change was decided
// on is changed by another meanwhile.
struct StateWriting {
  std::unique_lock<std::mutex>* lock = nullptr;

  class Released {
   public:
    explicit Released(StateWriting writing) : lock_(writing.lock) {
      if (lock_ != nullptr) lock_->unlock();
    }
    ~Released() {
      if (lock_ != nullptr) lock_->lock();
    }
    Released(const Released&) = delete;
    Released& operator=(const Released&) = delete;

   private:
    std::unique_lock<std::mutex>* lock_;
  };
};

struct ApiRequest {
  std::string_view method;
  std::string_view path;
  std::string_view query;
  std::string_view bearer_token;
  std::string_view client_address;
  std::string_view body;
  std::string_view device_cookie = {};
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
// (413), a sign-in or join from an address that is made to wait (429), a change without a
// session or whose role only reads (401, 403), a sign-out without a live session (200, nothing
// to end). Takes the lock briefly.
std::optional<Response> answer_before_body(WifiRuntime& runtime, std::string_view method,
                                           std::string_view path, std::string_view client_address,
                                           std::uint64_t content_length,
                                           std::string_view bearer_token = {});

// Answers one API request whose body is already parsed; the caller holds the state lock. The
// answer may carry work for after the lock (`Response::complete`).
Response route_api_locked(LanServerState& state, const LanEnvironment& environment,
                          const ApiRequest& request, const RequestBody& body,
                          StateWriting writing = {});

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
// A full publication taken apart from its text, outside the state lock: its members but
// `tables`, parsed, and the tables as serialised records (the whole document is never parsed at
// once). `object` is false when the text is valid JSON but not an object (nothing to apply).
struct SnapshotParts {
  bool object = false;
  Json members = Json::object();
  std::optional<PublishedTables> tables;
};
// The parts, or the parser's message when the text is not JSON. Records unchanged from
// `previous` (the tables being replaced) share their text (see `PublishedTables::from_text`).
std::variant<SnapshotParts, std::string> read_snapshot_text(std::string_view text,
                                                            const PublishedTables& previous = {});
// The same from the text as the pieces it arrived in, one after the other (cut anywhere), read
// without joining them: each piece is released once taken in, so that the whole text and the
// tables made of it are never held at once.
std::variant<SnapshotParts, std::string> read_snapshot_pieces(std::vector<std::string> pieces,
                                                              const PublishedTables& previous = {});
// Applies them as `apply_snapshot` does; the caller holds the state lock.
void apply_snapshot_parts(LanServerState& state, SnapshotParts&& parts);
// A publication of what changed (texts, `structure`, `comptes`, `invitations`, records by table,
// `supprimes`, tombstones); raises the revision. The French reason, state untouched, when a member
// does not have its form.
std::optional<std::string> apply_partial_snapshot(LanServerState& state, const Json& changes);
// From now on the server answers changes since the current revision; older revisions are
// answered in full (after a start, what a device holds may predate this process).
void begin_tracking(LanServerState& state);
// Merges `wifi_state.json` and its journal into memory: union of sessions, operations and
// pending mutations; the server's own changes to the lists when memory holds none.
void load_persisted_state(LanServerState& state, const LanEnvironment& environment);
// Puts an accepted mutation into the published tables, stamped `revision`.
void reapply_mutation(PublishedTables& tables, const Json& mutation, std::uint64_t revision);
// Tombstones by `table` and `id`: the key of their revision, putting one in place (replacing the
// one of the same record), dropping those of a record, and those changed after a revision.
std::string tombstone_key(const Json& tombstone);
void put_tombstone(LanServerState& state, Json tombstone, std::uint64_t revision);
void drop_tombstones(LanServerState& state, std::string_view table, std::string_view id);
Json tombstones_since(const LanServerState& state, std::uint64_t revision);
Json active_sessions(const LanServerState& state, std::int64_t now_ms);
// Marks revoked every session whose token, or token digest, equals `token`.
void revoke_session(LanServerState& state, std::string_view token);
// Pull result: the pending mutations (kept until acknowledged), the changed lists with their
// generations, active sessions, revision. Changes nothing.
Json pending_handover(const LanServerState& state, std::int64_t now_ms);
struct Acknowledgement {
  std::vector<std::string> op_uuids;
  std::optional<std::uint64_t> comptes_generation;
  std::optional<std::uint64_t> invitations_generation;
};
// Forgets the acknowledged pending mutations and clears the changed flags whose generation is
// the current one; false, nothing changed, when the state file could not be written.
bool acknowledge_pending(LanServerState& state, const LanEnvironment& environment,
                         const Acknowledgement& acknowledgement, StateWriting writing = {});
Json status_document(const LanServerState& state, bool running, std::int64_t now_ms);

std::optional<std::filesystem::path> state_file_path(const LanServerState& state,
                                                     const LanEnvironment& environment);

}  // namespace kavori
