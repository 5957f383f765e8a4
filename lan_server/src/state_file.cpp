#include "state_file.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "json_fields.hpp"
#include "kavori/common/atomic_file.hpp"
#include "kavori/common/file_names.hpp"
#include "kavori/common/hex.hpp"
#include "kavori/common/text.hpp"
#include "kavori/lan/api.hpp"
#include "kavori/lan/http.hpp"
#include "kavori/lan/text.hpp"

namespace kavori {
namespace {

constexpr std::size_t kMaxCounters = 10'000;

constexpr std::string_view kJournalName = "wifi_journal.jsonl";
// The journal is compacted once it is larger than the state file, and not before this size.
constexpr std::uint64_t kJournalFloorBytes = 1 << 20;

Json counter_in_file(const AttemptCounter& counter) {
  Json entry = Json::object();
  entry["echecs"] = counter.failures;
  entry["dernier_echec_ms"] = counter.last_failure_ms;
  entry["bloque_jusqu_ms"] = counter.blocked_until_ms;
  return entry;
}

Json file_content(const LanServerState& state) {
  Json sessions = Json::array();
  for (const auto& session : state.sessions) sessions.push_back(session_in_file(session));
  Json attempts = Json::object();
  for (const auto& [key, counter] : state.attempts) attempts[key] = counter_in_file(counter);
  Json content = Json::object();
  content["sessions"] = std::move(sessions);
  content["applied_op_uuids"] = Json(state.applied_op_uuids);
  content["revision"] = state.revision;
  content["mutations_en_attente"] = state.pending_mutations;
  content["tentatives"] = std::move(attempts);
  // What the server changed in the lists and the principal device has not taken in yet.
  if (state.comptes_changed) {
    content["comptes_serveur"] = server_list(state.comptes, state.comptes_generation);
  }
  if (state.invitations_changed) {
    content["invitations_serveur"] = server_list(state.invitations, state.invitations_generation);
  }
  content["journal"] = state.journal.epoch + 1;
  if (is_lower_hex64(state.device_secret)) content["secret_appareils"] = state.device_secret;
  return content;
}

std::uint64_t count_or_zero(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::uint64_t>();
  return 0;
}

Json& array_member(Json& content, const char* key) {
  Json& member = content[key];
  if (!member.is_array()) member = Json::array();
  return member;
}

// One journal line taken into the state file's content, as the change it records was applied.
void replay_change(Json& content, const Json& change) {
  if (!change.is_object()) return;
  const auto raise_revision = [&](const Json& holder) {
    const std::uint64_t revision = count_or_zero(holder, "revision");
    if (revision > count_or_zero(content, "revision")) content["revision"] = revision;
  };
  raise_revision(change);
  if (auto it = change.find("session"); it != change.end() && it->is_object()) {
    array_member(content, "sessions").push_back(*it);
  }
  if (auto it = change.find("revoquees"); it != change.end() && it->is_array()) {
    for (auto& session : array_member(content, "sessions")) {
      for (const auto& digest : *it) {
        if (session.is_object() && digest.is_string() &&
            text_member(session, "token_sha256") == digest.get<std::string>()) {
          session["revoquee"] = true;
        }
      }
    }
  }
  if (auto it = change.find("tentatives"); it != change.end() && it->is_object()) {
    Json& counters = content["tentatives"];
    if (!counters.is_object()) counters = Json::object();
    for (const auto& [key, counter] : it->items()) {
      if (counter.is_null()) {
        counters.erase(key);
      } else {
        counters[key] = counter;
      }
    }
  }
  if (auto it = change.find("mutation"); it != change.end() && it->is_object()) {
    const std::string op = text_member(*it, "op_uuid");
    Json& applied = array_member(content, "applied_op_uuids");
    applied.push_back(op);
    if (text_member(*it, "type") == "upsert") {
      while (applied.size() > kAppliedOpLimit) applied.erase(applied.begin());
    }
    array_member(content, "mutations_en_attente").push_back(*it);
  }
  if (auto it = change.find("acquittees"); it != change.end() && it->is_array()) {
    std::set<std::string> done;
    for (const auto& op : *it) {
      if (op.is_string()) done.insert(op.get<std::string>());
    }
    Json kept = Json::array();
    for (auto& mutation : array_member(content, "mutations_en_attente")) {
      if (!done.contains(text_member(mutation, "op_uuid"))) kept.push_back(std::move(mutation));
    }
    content["mutations_en_attente"] = std::move(kept);
  }
  for (const auto& [list, acknowledged] :
       {std::pair{"comptes_serveur", "comptes_acquittes"},
        std::pair{"invitations_serveur", "invitations_acquittees"}}) {
    if (auto it = change.find(list); it != change.end() && it->is_object()) content[list] = *it;
    if (auto it = change.find(acknowledged);
        it != change.end() && content.contains(list) &&
        count_or_zero(content[list], "generation") == count_or_zero(change, acknowledged)) {
      content.erase(list);
    }
  }
}

// The journal's lines after its first (which names it), up to the first that is not whole.
void replay_journal(Json& content, std::string_view text) {
  const std::uint64_t epoch = count_or_zero(content, "journal");
  bool first = true;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return;  // torn by a crash in the middle of an append
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (json_nesting_depth(line) > kMaxJsonDepth) return;
    const Json change = Json::parse(line, nullptr, false);
    if (change.is_discarded()) return;
    if (first) {
      first = false;
      if (count_or_zero(change, "journal") != epoch) return;  // already in the state file
      continue;
    }
    replay_change(content, change);
  }
}

// The server's own change to a list, from a file that kept it: memory holding one of its own
// is newer.
void merge_server_list(Json& list, bool& changed, std::uint64_t& generation, const Json& kept) {
  if (changed || !kept.is_object()) return;
  const auto it = kept.find("liste");
  if (it == kept.end() || !it->is_array()) return;
  list = *it;
  changed = true;
  generation = std::max(generation, count_or_zero(kept, "generation"));
}

std::filesystem::path journal_path(const std::filesystem::path& state_path) {
  return state_path.parent_path() / kJournalName;
}

AtomicWriteOptions private_file() {
  AtomicWriteOptions options;
  options.file_mode = 0600;
  options.folder_mode = 0700;
  return options;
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

std::optional<std::filesystem::path> state_file_path(const LanServerState& state,
                                                     const LanEnvironment& environment) {
  if (!environment.data_root) return std::nullopt;
  return *environment.data_root / "KAVORI" /
         sanitize_name(state.identifiant_paquet, "com.kavori.app") / "wifi_state.json";
}

Json session_in_file(const Json& session) {
  // The digest is stored under its own name so that an older file's plain token is told apart.
  Json copy = Json::object();
  for (const auto& [key, value] : session.items()) {
    copy[key == "token" ? "token_sha256" : key] = value;
  }
  return copy;
}

Json counters_change(const LanServerState& state, std::initializer_list<std::string> keys) {
  Json counters = Json::object();
  for (const auto& key : keys) {
    const auto it = state.attempts.find(key);
    counters[key] = it == state.attempts.end() ? Json(nullptr) : counter_in_file(it->second);
  }
  return counters;
}

Json server_list(const Json& list, std::uint64_t generation) {
  return Json{{"liste", list}, {"generation", generation}};
}

bool write_change(LanServerState& state, const LanEnvironment& environment, const Json& change,
                  StateWriting writing) {
  const auto path = state_file_path(state, environment);
  if (!path) return true;
  const std::string line = dump_json(change) + "\n";
  std::optional<std::string> failure;
  {
    const StateWriting::Released released(writing);
    failure = append_to_file_durably(journal_path(*path), line, 0600);
  }
  if (failure) {
    // No folder yet (nothing was written before), or the files went: written whole again, then
    // the change after them.
    if (!compact_state(state, environment, writing)) return false;
    const StateWriting::Released released(writing);
    if (append_to_file_durably(journal_path(*path), line, 0600)) return false;
  }
  state.journal.bytes += line.size();
  if (state.journal.bytes > std::max(kJournalFloorBytes, state.journal.compacted_bytes)) {
    // Not needed for this change, which the journal holds: a failure only puts it off.
    (void)compact_state(state, environment, writing);
  }
  return true;
}

bool compact_state(LanServerState& state, const LanEnvironment& environment, StateWriting writing) {
  const auto path = state_file_path(state, environment);
  if (!path) return true;
  // Copied under the lock; written without it.
  const Json content = file_content(state);
  const std::uint64_t epoch = state.journal.epoch + 1;
  std::uint64_t written = 0;
  bool done = false;
  {
    const StateWriting::Released released(writing);
    const std::string text = dump_json(content);
    written = text.size();
    // The state file first: until the new journal is in place, the old one is the one it names
    // no longer, and is not replayed.
    if (!write_file_atomically(*path, text, private_file())) {
      const std::string head = dump_json(Json{{"journal", epoch}}) + "\n";
      done = !write_file_atomically(journal_path(*path), head, private_file()).has_value();
    }
  }
  if (!done) return false;
  state.journal.epoch = epoch;
  state.journal.bytes = 0;
  state.journal.compacted_bytes = written;
  return true;
}

void load_persisted_state(LanServerState& state, const LanEnvironment& environment) {
  const auto path = state_file_path(state, environment);
  if (!path) return;
  // The key of the device cookies: one from the start, written with the state (a file's own
  // key, read below, takes its place).
  std::string fresh_secret;
  if (!is_lower_hex64(state.device_secret)) fresh_secret = random_lower_hex(32);
  const auto text = read_text_file(*path);
  const auto journal = read_text_file(journal_path(*path));
  if (!text && !journal) {
    if (!fresh_secret.empty()) state.device_secret = fresh_secret;
    return;
  }
  Json content = Json::object();
  if (text) {
    // A file nested past what any saved state holds is as unreadable as a broken one.
    if (json_nesting_depth(*text) > kMaxJsonDepth) return;
    content = Json::parse(*text, nullptr, false);
    if (content.is_discarded() || !content.is_object()) return;
  }
  if (journal) replay_journal(content, *journal);
  // The next compaction names a journal past both.
  state.journal.epoch = std::max(state.journal.epoch, count_or_zero(content, "journal"));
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
  // The key of the device cookies: the file's, so that phones keep their proof; a new one when
  // there is none yet.
  if (const std::string secret = text_member(content, "secret_appareils");
      is_lower_hex64(secret) && !is_lower_hex64(state.device_secret)) {
    state.device_secret = secret;
  }
  if (!is_lower_hex64(state.device_secret)) state.device_secret = fresh_secret;
  if (auto it = content.find("comptes_serveur"); it != content.end()) {
    merge_server_list(state.comptes, state.comptes_changed, state.comptes_generation, *it);
  }
  if (auto it = content.find("invitations_serveur"); it != content.end()) {
    merge_server_list(state.invitations, state.invitations_changed, state.invitations_generation,
                      *it);
  }
}

}  // namespace kavori
