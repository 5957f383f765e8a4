/*
 * Applies what the principal device publishes to the server state, and reports on the state the
 * server keeps. A full publication replaces the common members, the tables and the tombstones, and
 * stamps them with the next revision. It is read either from a parsed document or from text or
 * pieces into SnapshotParts. A partial publication upserts and removes single records instead.
 * Both kinds reapply pending device mutations on top of the published data, and keep tombstones in
 * step with the live tables, so a record held live is never left tombstoned. Pending mutations and
 * the server's account or invitation changes are handed over, and are cleared only once their
 * acknowledgement has been written down.
 */
#include <set>
#include <type_traits>
#include <utility>

#include "json_fields.hpp"
#include "json_slices.hpp"
#include "kavori/lan/api.hpp"
#include "sessions.hpp"
#include "state_file.hpp"

namespace kavori {

namespace {

// Scans the accounts in order and returns the first object whose id matches, or null when none
// does; the pointer is only good until state.comptes is replaced.
Json* find_account_by_id(LanServerState& state, std::string_view id) {
  for (auto& account : state.comptes) {
    if (account.is_object() && text_member(account, "id") == id) return &account;
  }
  return nullptr;
}

// Leaves target as it was when the key is absent or is not a string, so a publication that omits a
// text keeps the previous one.
void take_text(const Json& snapshot, std::string_view key, std::string& target) {
  const auto it = snapshot.find(key);
  if (it != snapshot.end() && it->is_string()) target = it->get<std::string>();
}

// Members both publications treat alike: the texts, `structure`, and `comptes` / `invitations`
// unless the server changed its own copy since the principal device last acknowledged it.
void apply_common_members(LanServerState& state, const Json& snapshot, std::uint64_t revision) {
  take_text(snapshot, "app_nom", state.app_nom);
  take_text(snapshot, "app_version", state.app_version);
  take_text(snapshot, "identifiant_paquet", state.identifiant_paquet);
  // structure_revision only moves when the content differs, so republishing an identical structure
  // does not make it look new.
  if (auto it = snapshot.find("structure"); it != snapshot.end() && it->is_object()) {
    if (*it != state.structure) {
      state.structure = *it;
      state.structure_revision = revision;
    }
  }
  // Skipped while the server holds account changes not yet acknowledged, so the principal device's
  // older copy cannot overwrite them; after a replacement, every session whose account is gone or
  // not active is marked revoked.
  if (auto it = snapshot.find("comptes");
      !state.comptes_changed && it != snapshot.end() && it->is_array()) {
    state.comptes = *it;
    for (auto& session : state.sessions) {
      Json* account = find_account_by_id(state, text_member(session, "compte_id"));
      if (account == nullptr || !is_true(*account, "actif")) session["revoquee"] = true;
    }
  }
  if (auto it = snapshot.find("invitations");
      !state.invitations_changed && it != snapshot.end() && it->is_array()) {
    state.invitations = *it;
  }
  // Taken whole whenever present, with no changed flag guarding it.
  if (auto it = snapshot.find("operations_refusees"); it != snapshot.end() && it->is_array()) {
    state.refused_operations = *it;
  }
  // A value that read_record_rules rejects leaves the previous rules in place; the rules are held
  // through a shared pointer to const, so any holder of the old pointer keeps the old rules alive.
  if (auto it = snapshot.find("regles_enregistrements"); it != snapshot.end()) {
    if (auto rules = read_record_rules(*it)) {
      state.record_rules = std::make_shared<const RecordRules>(std::move(*rules));
    }
  }
}

// Live means the tables hold a revision for this table and id, that is, the record is present
// there.
bool is_live(const LanServerState& state, const Json& tombstone) {
  return state.tables.revision_of(text_member(tombstone, "table"), text_member(tombstone, "id"))
      .has_value();
}

// A record published live is not deleted, whatever tombstone it had: it was created again with
// its `id` (a sync package, for one, brings records back that way). Its tombstone goes, and the
// record is stamped so that a device holding the tombstone is sent the record and drops it too.
void lift_tombstone(LanServerState& state, const std::string& table, const std::string& id,
                    std::uint64_t revision) {
  // Both conditions are needed: a tombstone must exist for the record and the record must be in
  // the tables; otherwise nothing is dropped or restamped.
  if (!state.tombstone_revisions.contains(table + '\x1f' + id)) return;
  if (!state.tables.revision_of(table, id)) return;
  drop_tombstones(state, table, id);
  state.tables.touch(table, id, revision);
}

// Replaces the tombstones, keeping the revision of those that did not change; those of records
// that the tables hold live are left out (see `lift_tombstone`).
void replace_tombstones(LanServerState& state, Json list, std::uint64_t revision) {
  // Old tombstones by key, and try_emplace keeps the first of any duplicate keys; the pointers
  // stay valid because state.tombstones is only replaced at the end.
  std::map<std::string, const Json*, std::less<>> before;
  for (const auto& tombstone : state.tombstones)
    before.try_emplace(tombstone_key(tombstone), &tombstone);
  std::map<std::string, std::uint64_t, std::less<>> revisions;
  Json kept = Json::array();
  for (auto& tombstone : list) {
    const std::string key = tombstone_key(tombstone);
    // A tombstone for a live record is left out; if it existed before, the record is touched so
    // that devices holding that tombstone are sent the record.
    if (is_live(state, tombstone)) {
      if (before.contains(key)) {
        state.tables.touch(text_member(tombstone, "table"), text_member(tombstone, "id"), revision);
      }
      continue;
    }
    // Example: a tombstone identical to the old one stamped 7 keeps 7 when republished at revision
    // 9, while a new or differing one gets 9.
    std::uint64_t stamp = revision;
    const auto old = before.find(key);
    const auto old_stamp = state.tombstone_revisions.find(key);
    if (old != before.end() && *old->second == tombstone &&
        old_stamp != state.tombstone_revisions.end()) {
      stamp = old_stamp->second;
    }
    revisions[key] = stamp;
    kept.push_back(std::move(tombstone));
  }
  state.tombstones = std::move(kept);
  state.tombstone_revisions = std::move(revisions);
}

// Newly published tables in place: pending mutations on top, and records that did not change
// keeping their revision, so that a device holding them is not sent them again.
void install_tables(LanServerState& state, PublishedTables tables, std::uint64_t revision) {
  // Pending mutations are reapplied before carry_revisions compares against the old tables, so the
  // published data never hides a device's change not yet taken in.
  for (const auto& mutation : state.pending_mutations) reapply_mutation(tables, mutation, revision);
  tables.carry_revisions(state.tables, revision);
  state.tables = std::move(tables);
  // A publication without tombstones still brings records back to life.
  replace_tombstones(state, state.tombstones, revision);
  // The old full answer would keep the replaced records alive until the next full read.
  state.full_answer.reset();
}

// Copies the tables out of a const snapshot and moves them out of a mutable one, chosen at compile
// time; apply_snapshot(Json&&) passes an lvalue, so it takes the moving branch.
template <typename Snapshot>
void apply_members(LanServerState& state, Snapshot&& snapshot) {
  if (!snapshot.is_object()) return;
  // Every member is stamped with next, and state.revision is raised only at the end, once tables
  // and tombstones are in.
  const std::uint64_t next = state.revision + 1;
  apply_common_members(state, snapshot, next);
  if (auto it = snapshot.find("tables"); it != snapshot.end() && it->is_object()) {
    Json published;
    if constexpr (std::is_const_v<std::remove_reference_t<Snapshot>>) {
      published = *it;
    } else {
      published = std::move(*it);
    }
    install_tables(state, PublishedTables::from_published(std::move(published), next), next);
  }
  // Runs after install_tables, which has already rechecked the old list against the new tables; a
  // published list then replaces it.
  if (auto it = snapshot.find("tombstones"); it != snapshot.end() && it->is_array()) {
    replace_tombstones(state, *it, next);
  }
  state.revision = next;
}

// An upsert carries its id inside its record and a delete carries it at the top level; this lets
// pending mutations be matched against touched records.
std::string mutation_id(const Json& mutation) {
  if (text_member(mutation, "type") == "upsert" && mutation.contains("record")) {
    return text_member(mutation["record"], "id");
  }
  return text_member(mutation, "id");
}

// The first member of a partial publication that does not have its form, if any.
std::optional<std::string> misshapen_member(const Json& changes) {
  const auto has = [&](std::string_view key) { return changes.find(key) != changes.end(); };
  for (const char* key : {"app_nom", "app_version", "identifiant_paquet"}) {
    if (has(key) && !changes[key].is_string()) return key;
  }
  if (has("structure") && !changes["structure"].is_object()) return "structure";
  for (const char* key : {"comptes", "invitations", "supprimes", "tombstones"}) {
    if (has(key) && !changes[key].is_array()) return key;
  }
  // Every record in every table needs a text id, since upserts are keyed on it.
  if (has("tables")) {
    if (!changes["tables"].is_object()) return "tables";
    for (const auto& [name, records] : changes["tables"].items()) {
      if (!records.is_array()) return "tables";
      for (const auto& record : records) {
        if (!has_text_member(record, "id")) return "tables";
      }
    }
  }
  if (has("supprimes")) {
    for (const auto& removed : changes["supprimes"]) {
      if (!has_text_member(removed, "table") || !has_text_member(removed, "id")) {
        return "supprimes";
      }
    }
  }
  // Tombstones only have to be objects to pass this check.
  if (has("tombstones")) {
    for (const auto& tombstone : changes["tombstones"]) {
      if (!tombstone.is_object()) return "tombstones";
    }
  }
  return std::nullopt;
}

}  // namespace

// Joins table and id with the '\x1f' character, the same form lift_tombstone and drop_tombstones
// build by hand; for example, table "notes" with id "a1" gives "notes\x1fa1".
std::string tombstone_key(const Json& tombstone) {
  return text_member(tombstone, "table") + '\x1f' + text_member(tombstone, "id");
}

// Replaces the first tombstone with the same key. An identical tombstone returns before any
// restamping, so republishing it does not send it again; a new or changed one is stamped with this
// revision.
void put_tombstone(LanServerState& state, Json tombstone, std::uint64_t revision) {
  if (!state.tombstones.is_array()) state.tombstones = Json::array();
  const std::string key = tombstone_key(tombstone);
  bool placed = false;
  for (auto& existing : state.tombstones) {
    if (tombstone_key(existing) != key) continue;
    if (existing == tombstone) return;
    existing = std::move(tombstone);
    placed = true;
    break;
  }
  if (!placed) state.tombstones.push_back(std::move(tombstone));
  state.tombstone_revisions[key] = revision;
}

// Erases every tombstone for the record, duplicates included, along with its stamp.
void drop_tombstones(LanServerState& state, std::string_view table, std::string_view id) {
  if (!state.tombstones.is_array()) state.tombstones = Json::array();
  auto& list = state.tombstones;
  for (auto it = list.begin(); it != list.end();) {
    if (text_member(*it, "table") == table && text_member(*it, "id") == id) {
      it = list.erase(it);
    } else {
      ++it;
    }
  }
  state.tombstone_revisions.erase(std::string(table) + '\x1f' + std::string(id));
}

// Keeps only stamps strictly newer than the given revision: a device at revision 5 gets those
// stamped 6 and later. A tombstone with no stamp is never returned.
Json tombstones_since(const LanServerState& state, std::uint64_t revision) {
  Json list = Json::array();
  if (!state.tombstones.is_array()) return list;
  for (const auto& tombstone : state.tombstones) {
    const auto stamp = state.tombstone_revisions.find(tombstone_key(tombstone));
    if (stamp != state.tombstone_revisions.end() && stamp->second > revision) {
      list.push_back(tombstone);
    }
  }
  return list;
}

void apply_snapshot(LanServerState& state, const Json& snapshot) {
  apply_members(state, snapshot);
}

void apply_snapshot(LanServerState& state, Json&& snapshot) {
  apply_members(state, snapshot);
}

// The whole text is validated first, so the member-by-member parse below only ever sees text
// already known to be valid JSON.
std::variant<SnapshotParts, std::string> read_snapshot_text(std::string_view text,
                                                            const PublishedTables& previous) {
  if (!Json::accept(text)) {
    try {
      // Parsed again only for the parser's message.
      const Json unreachable = Json::parse(text);
      (void)unreachable;
    } catch (const Json::parse_error& error) {
      return std::string(error.what());
    }
    return std::string("texte JSON invalide");
  }
  SnapshotParts parts;
  const std::size_t start = skip_json_space(text, 0);
  // A valid text that is not an object yields parts with object false, which apply_snapshot_parts
  // ignores.
  if (start >= text.size() || text[start] != '{') return parts;
  parts.object = true;
  std::optional<std::string_view> tables;
  // Members other than tables are parsed into Json; tables stays a slice of text, read record by
  // record by PublishedTables::from_text against the previous tables.
  each_json_member(text, start, [&](const std::string& key, std::string_view value) {
    if (key == "tables") {
      // As in a parsed document, the last member of a name counts.
      tables = value.front() == '{' ? std::optional<std::string_view>(value) : std::nullopt;
      return;
    }
    parts.members[key] = Json::parse(value);
  });
  // Stamped when applied.
  if (tables) parts.tables = PublishedTables::from_text(*tables, 0, previous);
  return parts;
}

namespace {

// The `tables` object whose `{` is at `at`, taken in record by record; just past it.
std::size_t read_pieced_tables(PiecedJsonText& text, std::size_t at,
                               PublishedTables::Reader& reader) {
  // The pieces were already validated as JSON, so this scan assumes a well-formed sequence of key
  // string, colon, value and optional comma.
  at = text.skip_space(at + 1);
  while (text.has(at) && text.char_at(at) == '"') {
    const std::size_t key_end = text.value_end(at);
    const std::string name = Json::parse(text.slice(at, key_end)).get<std::string>();
    at = text.skip_space(text.skip_space(key_end) + 1);  // past the colon
    if (text.char_at(at) == '[') {
      reader.begin_table(name);
      at = text.skip_space(at + 1);
      while (text.has(at) && text.char_at(at) != ']') {
        const std::size_t end = text.value_end(at);
        reader.add_record(text.slice(at, end));
        // Text up to the end of each record is handed to release_before once the record has been
        // read, so the part of the sending already read need not be held.
        text.release_before(end);
        at = text.skip_space(end);
        if (text.has(at) && text.char_at(at) == ',') at = text.skip_space(at + 1);
      }
      ++at;  // past the `]`
      reader.end_table();
    } else {
      // A table given as anything other than an array is passed to skip_table, and its value is
      // stepped over.
      reader.skip_table(name);
      at = text.value_end(at);
    }
    text.release_before(at);
    at = text.skip_space(at);
    if (text.has(at) && text.char_at(at) == ',') at = text.skip_space(at + 1);
  }
  return at + 1;  // past the `}`
}

}  // namespace

std::variant<SnapshotParts, std::string> read_snapshot_pieces(std::vector<std::string> pieces,
                                                              const PublishedTables& previous) {
  // The pieces are checked as one JSON text first; any error message becomes the string side of
  // the result.
  if (auto error = json_pieces_error(pieces)) return std::move(*error);
  PiecedJsonText text(std::move(pieces));
  SnapshotParts parts;
  std::size_t at = text.skip_space(0);
  if (!text.has(at) || text.char_at(at) != '{') return parts;
  parts.object = true;
  at = text.skip_space(at + 1);
  while (text.has(at) && text.char_at(at) == '"') {
    const std::size_t key_end = text.value_end(at);
    const std::string key = Json::parse(text.slice(at, key_end)).get<std::string>();
    at = text.skip_space(text.skip_space(key_end) + 1);  // past the colon
    if (key == "tables") {
      // As in a parsed document, the last member of a name counts. Stamped when applied.
      parts.tables.reset();
      if (text.char_at(at) == '{') {
        PublishedTables::Reader reader(0, previous);
        at = read_pieced_tables(text, at, reader);
        parts.tables = std::move(reader).finish();
      } else {
        at = text.value_end(at);
      }
    } else {
      const std::size_t end = text.value_end(at);
      parts.members[key] = Json::parse(text.slice(at, end));
      at = end;
    }
    text.release_before(at);
    at = text.skip_space(at);
    if (text.has(at) && text.char_at(at) == ',') at = text.skip_space(at + 1);
  }
  return parts;
}

// Follows the same order as apply_members: common members, then tables, then tombstones, then
// revision. Tombstones are moved out because parts is consumed.
void apply_snapshot_parts(LanServerState& state, SnapshotParts&& parts) {
  if (!parts.object) return;
  const std::uint64_t next = state.revision + 1;
  apply_common_members(state, parts.members, next);
  if (parts.tables) install_tables(state, std::move(*parts.tables), next);
  if (auto it = parts.members.find("tombstones"); it != parts.members.end() && it->is_array()) {
    replace_tombstones(state, std::move(*it), next);
  }
  state.revision = next;
}

std::optional<std::string> apply_partial_snapshot(LanServerState& state, const Json& changes) {
  if (!changes.is_object()) return std::string("un objet JSON est attendu.");
  if (auto member = misshapen_member(changes)) {
    return "le membre « " + *member + " » n'a pas la forme attendue.";
  }
  // Nothing has been changed before this point, so a refused shape leaves the state exactly as it
  // was.
  const std::uint64_t next = state.revision + 1;
  apply_common_members(state, changes, next);
  // Collects every record upserted, removed or tombstoned here. Only their pending mutations are
  // reapplied, and only they are checked for tombstones to lift.
  std::set<std::pair<std::string, std::string>> touched;
  if (auto it = changes.find("tables"); it != changes.end()) {
    for (const auto& [name, records] : it->items()) {
      // Creates the table when absent, so a partial publication can bring in a new table.
      state.tables.ensure(name);
      for (const auto& record : records) {
        const std::string id = text_member(record, "id");
        state.tables.upsert(name, id, record, next);
        touched.emplace(name, id);
      }
    }
  }
  if (auto it = changes.find("supprimes"); it != changes.end()) {
    for (const auto& removed : *it) {
      const std::string table = text_member(removed, "table");
      const std::string id = text_member(removed, "id");
      state.tables.remove(table, id, next);
      touched.emplace(table, id);
    }
  }
  // A change a device made that the principal device has not taken in yet stays on top.
  for (const auto& mutation : state.pending_mutations) {
    if (touched.contains({text_member(mutation, "table"), mutation_id(mutation)})) {
      reapply_mutation(state.tables, mutation, next);
    }
  }
  // Tombstones are put after pending mutations are reapplied; the lift below drops them again when
  // the record ends up live.
  if (auto it = changes.find("tombstones"); it != changes.end()) {
    for (const auto& tombstone : *it) {
      put_tombstone(state, tombstone, next);
      touched.emplace(text_member(tombstone, "table"), text_member(tombstone, "id"));
    }
  }
  // Decided on the result, pending changes included: a device's delete not taken in yet keeps
  // the record deleted, a device's upsert not taken in yet keeps it live.
  for (const auto& [table, id] : touched) lift_tombstone(state, table, id, next);
  state.revision = next;
  return std::nullopt;
}

// Records the revision from which changes are tracked, and has the tables forget the removals
// recorded before it.
void begin_tracking(LanServerState& state) {
  state.tracked_since = state.revision;
  state.tables.forget_removals();
}

// A mutation of any other type, or an upsert without an object record, only makes sure the table
// exists.
void reapply_mutation(PublishedTables& tables, const Json& mutation, std::uint64_t revision) {
  const std::string table = text_member(mutation, "table");
  const std::string type = text_member(mutation, "type");
  tables.ensure(table);
  if (type == "upsert" && mutation.contains("record") && mutation["record"].is_object()) {
    const Json& record = mutation["record"];
    tables.upsert(table, text_member(record, "id"), record, revision);
  } else if (type == "delete") {
    tables.remove(table, text_member(mutation, "id"), revision);
  }
}

Json active_sessions(const LanServerState& state, std::int64_t now_ms) {
  Json list = Json::array();
  for (const auto& session : state.sessions) {
    if (session_active(session, now_ms)) list.push_back(session);
  }
  return list;
}

void revoke_session(LanServerState& state, std::string_view token) {
  // The status document shows digests, so the owner revokes by digest; a bearer token works too.
  revoke_matching(state, token, true);
}

// comptes_maj and invitations_maj are null unless the server changed them; the generations sent
// back let acknowledge_pending tell whether another change came after this pull.
Json pending_handover(const LanServerState& state, std::int64_t now_ms) {
  Json result = Json::object();
  result["mutations"] = state.pending_mutations;
  result["comptes_maj"] = state.comptes_changed ? state.comptes : Json(nullptr);
  result["invitations_maj"] = state.invitations_changed ? state.invitations : Json(nullptr);
  result["sessions"] = active_sessions(state, now_ms);
  result["revision"] = state.revision;
  result["comptes_generation"] = state.comptes_generation;
  result["invitations_generation"] = state.invitations_generation;
  return result;
}

bool acknowledge_pending(LanServerState& state, const LanEnvironment& environment,
                         const Acknowledgement& acknowledgement, StateWriting writing) {
  // The acknowledgement is written first, and memory is changed only when the write succeeds, so a
  // failed write leaves the mutations and flags to be handed over again.
  const std::set<std::string> done(acknowledgement.op_uuids.begin(),
                                   acknowledgement.op_uuids.end());
  // A change the server made after the pull raised the generation: its flag stays.
  const bool comptes_taken = acknowledgement.comptes_generation == state.comptes_generation;
  const bool invitations_taken =
      acknowledgement.invitations_generation == state.invitations_generation;
  Json change = Json::object();
  change["acquittees"] = Json(acknowledgement.op_uuids);
  // Example: a pull returns generation 3, then a device edits an account and the generation rises
  // to 4; acknowledging 3 leaves comptes_changed set. An absent generation never matches.
  if (comptes_taken) change["comptes_acquittes"] = state.comptes_generation;
  if (invitations_taken) change["invitations_acquittees"] = state.invitations_generation;
  if (!write_change(state, environment, change, writing)) return false;
  Json kept = Json::array();
  // Mutations whose op_uuid was not acknowledged are kept, in their order.
  for (auto& mutation : state.pending_mutations) {
    if (!done.contains(text_member(mutation, "op_uuid"))) kept.push_back(std::move(mutation));
  }
  state.pending_mutations = std::move(kept);
  if (comptes_taken) state.comptes_changed = false;
  if (invitations_taken) state.invitations_changed = false;
  return true;
}

Json status_document(const LanServerState& state, bool running, std::int64_t now_ms) {
  Json status = Json::object();
  status["actif"] = running;
  status["ip"] = state.ip;
  status["port"] = state.port;
  // Empty while the server is not running, even though ip and port are still reported.
  status["url_base"] =
      running ? "http://" + state.ip + ":" + std::to_string(state.port) : std::string();
  status["sessions"] = active_sessions(state, now_ms);
  status["revision"] = state.revision;
  return status;
}

}  // namespace kavori
