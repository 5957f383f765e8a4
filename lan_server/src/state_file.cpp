#include "state_file.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "json_fields.hpp"
#include "kavori/common/atomic_file.hpp"
#include "kavori/common/file_names.hpp"
#include "kavori/common/text.hpp"
#include "kavori/lan/api.hpp"
#include "kavori/lan/http.hpp"
#include "kavori/lan/text.hpp"

namespace kavori {
namespace {

constexpr std::size_t kMaxCounters = 10'000;

Json file_content(const LanServerState& state) {
  Json sessions = Json::array();
  for (const auto& session : state.sessions) {
    // The digest is stored under its own name so that an older file's plain token is told apart.
    Json copy = Json::object();
    for (const auto& [key, value] : session.items()) {
      copy[key == "token" ? "token_sha256" : key] = value;
    }
    sessions.push_back(std::move(copy));
  }
  Json attempts = Json::object();
  for (const auto& [key, counter] : state.attempts) {
    Json entry = Json::object();
    entry["echecs"] = counter.failures;
    entry["dernier_echec_ms"] = counter.last_failure_ms;
    entry["bloque_jusqu_ms"] = counter.blocked_until_ms;
    attempts[key] = std::move(entry);
  }
  Json content = Json::object();
  content["sessions"] = std::move(sessions);
  content["applied_op_uuids"] = Json(state.applied_op_uuids);
  content["revision"] = state.revision;
  content["mutations_en_attente"] = state.pending_mutations;
  content["tentatives"] = std::move(attempts);
  return content;
}

// A session read from the file, with its token digest under `token`; nothing when unusable.
std::optional<Json> read_session(const Json& entry, std::int64_t now) {
  if (!entry.is_object() || is_true(entry, "revoquee")) return std::nullopt;
  const auto expiry = ms_member(entry, "expire_le_ms");
  if (!expiry || *expiry <= now) return std::nullopt;
  std::string digest = text_member(entry, "token_sha256");
  if (!is_lower_hex64(digest)) {
    const std::string plain = text_member(entry, "token");
    if (plain.empty()) return std::nullopt;
    digest = sha256_hex(plain);
  }
  Json session = Json::object();
  session["token"] = digest;
  for (const auto& [key, value] : entry.items()) {
    if (key != "token_sha256" && key != "token") session[key] = value;
  }
  return session;
}

// Sessions in memory are newer than the file's copy of them; the file adds the ones memory
// does not know (a fresh process).
void merge_sessions(LanServerState& state, const Json& listed, std::int64_t now) {
  std::set<std::string> known;
  for (const auto& session : state.sessions) known.insert(text_member(session, "token"));
  Json merged = Json::array();
  for (const auto& entry : listed) {
    auto session = read_session(entry, now);
    if (session && !known.contains(text_member(*session, "token"))) {
      merged.push_back(std::move(*session));
    }
  }
  for (auto& session : state.sessions) {
    if (!is_true(session, "revoquee") && ms_member(session, "expire_le_ms").value_or(0) > now) {
      merged.push_back(std::move(session));
    }
  }
  state.sessions = std::move(merged);
}

// Operations the file knows and memory does not are older: they go first.
void merge_applied(LanServerState& state, const Json& listed) {
  std::set<std::string> known(state.applied_op_uuids.begin(), state.applied_op_uuids.end());
  std::deque<std::string> merged;
  for (const auto& entry : listed) {
    if (entry.is_string() && known.insert(entry.get<std::string>()).second) {
      merged.push_back(entry.get<std::string>());
    }
  }
  for (auto& op : state.applied_op_uuids) merged.push_back(std::move(op));
  state.applied_op_uuids = std::move(merged);
}

// A pending mutation of the file is kept unless memory has it already, or memory knows its
// operation and no longer holds it (the principal device acknowledged it).
void merge_pending(LanServerState& state, const Json& listed,
                   const std::set<std::string>& known_before) {
  std::set<std::string> pending_ops;
  for (const auto& mutation : state.pending_mutations) {
    pending_ops.insert(text_member(mutation, "op_uuid"));
  }
  Json merged = Json::array();
  for (const auto& mutation : listed) {
    if (!mutation.is_object() || text_member(mutation, "table").empty()) continue;
    const std::string op = text_member(mutation, "op_uuid");
    if (pending_ops.contains(op) || known_before.contains(op)) continue;
    reapply_mutation(state.tables, mutation, state.revision);
    merged.push_back(mutation);
  }
  for (auto& mutation : state.pending_mutations) merged.push_back(std::move(mutation));
  state.pending_mutations = std::move(merged);
}

void merge_attempts(LanServerState& state, const Json& listed) {
  for (const auto& [key, entry] : listed.items()) {
    AttemptCounter counter;
    counter.failures = ms_member(entry, "echecs").value_or(0);
    counter.last_failure_ms = ms_member(entry, "dernier_echec_ms").value_or(0);
    counter.blocked_until_ms = ms_member(entry, "bloque_jusqu_ms").value_or(0);
    if (counter.failures <= 0) continue;
    auto found = state.attempts.find(key);
    if (found == state.attempts.end()) {
      if (state.attempts.size() < kMaxCounters) state.attempts[key] = counter;
      continue;
    }
    AttemptCounter& mine = found->second;
    mine.failures = std::max(mine.failures, counter.failures);
    mine.last_failure_ms = std::max(mine.last_failure_ms, counter.last_failure_ms);
    mine.blocked_until_ms = std::max(mine.blocked_until_ms, counter.blocked_until_ms);
  }
}

}  // namespace

DurableBackup::DurableBackup(const LanServerState& state)
    : sessions_(state.sessions),
      applied_op_uuids_(state.applied_op_uuids),
      revision_(state.revision),
      pending_mutations_(state.pending_mutations),
      attempts_(state.attempts) {}

void DurableBackup::restore(LanServerState& state) {
  state.sessions = std::move(sessions_);
  state.applied_op_uuids = std::move(applied_op_uuids_);
  state.revision = revision_;
  state.pending_mutations = std::move(pending_mutations_);
  state.attempts = std::move(attempts_);
}

std::optional<std::filesystem::path> state_file_path(const LanServerState& state,
                                                     const LanEnvironment& environment) {
  if (!environment.data_root) return std::nullopt;
  return *environment.data_root / "KAVORI" /
         sanitize_name(state.identifiant_paquet, "com.kavori.app") / "wifi_state.json";
}

bool persist_state(const LanServerState& state, const LanEnvironment& environment) {
  const auto path = state_file_path(state, environment);
  if (!path) return true;
  AtomicWriteOptions options;
  options.file_mode = 0600;
  options.folder_mode = 0700;
  return !write_file_atomically(*path, dump_json(file_content(state)), options).has_value();
}

void load_persisted_state(LanServerState& state, const LanEnvironment& environment) {
  const auto path = state_file_path(state, environment);
  if (!path) return;
  const auto text = read_text_file(*path);
  if (!text) return;
  // A file nested past what any saved state holds is as unreadable as a broken one.
  if (json_nesting_depth(*text) > kMaxJsonDepth) return;
  const Json content = Json::parse(*text, nullptr, false);
  if (content.is_discarded() || !content.is_object()) return;
  const std::int64_t now = environment.now_ms();
  const std::set<std::string> known_before(state.applied_op_uuids.begin(),
                                           state.applied_op_uuids.end());

  if (auto it = content.find("sessions"); it != content.end() && it->is_array()) {
    merge_sessions(state, *it, now);
  }
  if (auto it = content.find("applied_op_uuids"); it != content.end() && it->is_array()) {
    merge_applied(state, *it);
  }
  if (auto it = content.find("revision"); it != content.end()) {
    if (it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0)) {
      // A revision the file holds may have been handed to a device by an earlier run, with
      // other data behind it: this run goes on past it.
      const auto stored = it->get<std::uint64_t>();
      if (stored >= state.revision) state.revision = stored + 1;
    }
  }
  if (auto it = content.find("mutations_en_attente"); it != content.end() && it->is_array()) {
    merge_pending(state, *it, known_before);
  }
  if (auto it = content.find("tentatives"); it != content.end() && it->is_object()) {
    merge_attempts(state, *it);
  }
}

}  // namespace kavori
