/*
 * The LAN server's HTTP API: `handle_api` takes the runtime mutex and passes each request to
 * `handle_api_locked`, which dispatches on method and path to one route function that reads or
 * changes `LanServerState`. Sign-in and join refusals add to throttling counters keyed by client
 * address and identifier, and too many of them block the key for a growing delay. Authenticated
 * routes find the session by the SHA-256 digest of the bearer token. An accepted phone mutation is
 * applied to the in-memory tables at once, queued in `pending_mutations`, raises the revision and
 * is saved. `apply_snapshot` takes the principal device's data, replays the still-queued mutations
 * on top, and `drain_pending` hands the queue and the server's own account and invitation changes
 * back to it.
 */
#include "kavori/lan/api.hpp"

#include <algorithm>
#include <array>
#include <variant>
#include <vector>

#include "kavori/lan/persistence.hpp"
#include "kavori/lan/text.hpp"

namespace kavori {
namespace {

// The only tables `route_mutate` writes to; any other table name is refused with 400 before the
// idempotency check.
constexpr std::array<std::string_view, 5> kModuleStores = {
    "entrees_parking", "abonnements_parking", "tarifs_places", "gardiens_rondes", "caisse_parking"};

// Throttling of failed sign-ins and joins.
constexpr std::int64_t kFreeFailures = 5;
// Worked through `count_failure`: the 5th failure blocks for 30 s, the 6th for 60 s, the 7th for
// 120 s, the 8th for 240 s, the 9th for 480 s, and from the 10th on 960 s is capped to
// `kLongestDelayMs`.
constexpr std::int64_t kFirstDelayMs = 30'000;
constexpr std::int64_t kLongestDelayMs = 900'000;
// A day: a counter whose last failure is older than this is erased by `forget_old_counters` when
// not blocked, or starts over in `count_failure`.
constexpr std::int64_t kCounterMemoryMs = 86'400'000;
// Upper bound on `state.attempts`, enforced by eviction in `count_failure` and by the size check
// in `load_persisted_state`.
constexpr std::size_t kMaxCounters = 10'000;
// Revoked and expired session records kept before the oldest are forgotten.
constexpr std::size_t kSessionRecordLimit = 1000;
constexpr std::size_t kMaxOpUuidBytes = 128;

const Json kEmptyObject = Json::object();

// An absent member, a non-string member and a non-object all give an empty string, so callers
// cannot tell them from a stored "" (an account without "sel_hex" reports an empty salt).
std::string text_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Only a JSON boolean true counts; the string "true" or the number 1 read as false.
bool is_true(const Json& object, std::string_view key) {
  if (!object.is_object()) return false;
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// A JSON number as milliseconds, or nothing when the member is absent or not a number.
std::optional<std::int64_t> ms_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  // Unsigned values above INT64_MAX are clamped rather than wrapped.
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    return value > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX
                                                         : static_cast<std::int64_t>(value);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  // Floating values are checked before the cast because converting an out-of-range or NaN double
  // to int64 is undefined; NaN is the only value unequal to itself. In range, the fraction is
  // truncated toward zero, so 1.9 gives 1.
  const double value = it->get<double>();
  if (!(value == value)) return std::nullopt;
  if (value >= 9.2e18) return INT64_MAX;
  if (value <= -9.2e18) return INT64_MIN;
  return static_cast<std::int64_t>(value);
}

// A non-negative integer no larger than 2^53 - 1; anything else counts as absent.
std::optional<std::int64_t> safe_count(const Json& value) {
  // nlohmann stores non-negative parsed integers as unsigned, so this branch handles most received
  // counts; 9007199254740992 (2^53) is refused here.
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v <= static_cast<std::uint64_t>(kMaxSafeInteger)) return static_cast<std::int64_t>(v);
    return std::nullopt;
  }
  // Negative integers and every floating value, even 3.0, fall through to absent.
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v >= 0 && v <= kMaxSafeInteger) return v;
  }
  return std::nullopt;
}

std::optional<std::int64_t> safe_count_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return safe_count(*it);
}

bool is_module_store(std::string_view table) {
  return std::find(kModuleStores.begin(), kModuleStores.end(), table) != kModuleStores.end();
}

// Takes the account by value so the stored record keeps its salt and hashes; only the copy placed
// in a reply loses them. Non-objects pass through unchanged.
Json strip_secrets(Json account) {
  if (account.is_object()) {
    account.erase("sel_hex");
    account.erase("pin_hash_hex");
    account.erase("mot_de_passe_hash_hex");
  }
  return account;
}

// A session without a last activity counts as idle for `now` milliseconds, so it always fails the
// idle check; a last activity later than `now` counts as zero idle time.
std::int64_t idle_time(const Json& session, std::int64_t now) {
  const auto last = ms_member(session, "derniere_activite_ms");
  if (!last) return now;
  return *last > now ? 0 : now - *last;
}

// Active means not revoked, an expiry strictly later than `now`, and idle no longer than
// `kSessionIdleMs`. Unlike `authenticate`, this only reads and never marks a session revoked.
bool session_active(const Json& session, std::int64_t now) {
  if (is_true(session, "revoquee")) return false;
  const auto expiry = ms_member(session, "expire_le_ms");
  if (!expiry || *expiry <= now) return false;
  return idle_time(session, now) <= kSessionIdleMs;
}

// Only the stored identifier is lowercased, so callers pass `identifier` already lowercased; the
// first matching account wins.
Json* find_account_by_identifier(LanServerState& state, std::string_view identifier) {
  for (auto& account : state.comptes) {
    if (account.is_object() && ascii_lower(text_member(account, "identifiant")) == identifier) {
      return &account;
    }
  }
  return nullptr;
}

Json* find_account_by_id(LanServerState& state, std::string_view id) {
  for (auto& account : state.comptes) {
    if (account.is_object() && text_member(account, "id") == id) return &account;
  }
  return nullptr;
}

// A stored string role is returned even when empty; a missing or non-string role gives `fallback`
// ("operateur" at sign-in, "lecteur" in `route_mutate`, so an unknown role there becomes
// read-only).
std::string role_or(const Json& account, std::string_view fallback) {
  const std::string role = text_member(account, "role");
  if (account.is_object() && account.contains("role") && account["role"].is_string()) return role;
  return std::string(fallback);
}

// Every change to `state.tables` must be followed by one of these two calls, otherwise
// `append_tables` would keep serving a table's old cached text.
void invalidate_tables(LanServerState& state) {
  state.table_texts.clear();
}
void invalidate_table(LanServerState& state, const std::string& table) {
  state.table_texts.erase(table);
}

// The `tables` member as pieces: the cached text of each table between small separators.
void append_tables(LanServerState& state, std::vector<std::shared_ptr<const std::string>>& pieces,
                   std::string& open_text) {
  // With tables "a" and "b" and incoming text P, the pieces become `P{"a":`, the cached text of
  // "a", `,"b":`, the cached text of "b", and `open_text` is left as "}" for the caller to
  // continue. With no tables nothing is pushed and `open_text` becomes `P{}`.
  open_text += '{';
  bool first = true;
  for (const auto& [name, records] : state.tables) {
    auto& cached = state.table_texts[name];
    // Each table is serialised once and the shared text is reused by every snapshot reply until
    // that table is invalidated.
    if (!cached) cached = std::make_shared<const std::string>(dump_json(records));
    open_text += first ? "" : ",";
    open_text += dump_json(Json(name));
    open_text += ':';
    pieces.push_back(std::make_shared<const std::string>(std::move(open_text)));
    pieces.push_back(cached);
    // The moved-from string is only valid, not known to be empty, so it is cleared before the next
    // separator is built.
    open_text.clear();
    first = false;
  }
  open_text += '}';
}

// A non-array tombstone list is reset to empty first; every entry for this table and id is
// removed, so a record deleted again keeps a single tombstone.
void remove_tombstones(LanServerState& state, std::string_view table, std::string_view id) {
  if (!state.tombstones.is_array()) state.tombstones = Json::array();
  auto& list = state.tombstones;
  for (auto it = list.begin(); it != list.end();) {
    if (text_member(*it, "table") == table && text_member(*it, "id") == id) {
      it = list.erase(it);
    } else {
      ++it;
    }
  }
}

// Removes every record carrying the id, not just the first; non-arrays are left alone.
void remove_records(Json& records, std::string_view id) {
  if (!records.is_array()) return;
  for (auto it = records.begin(); it != records.end();) {
    if (it->is_object() && text_member(*it, "id") == id) {
      it = records.erase(it);
    } else {
      ++it;
    }
  }
}

Json* find_record(Json& records, std::string_view id) {
  if (!records.is_array()) return nullptr;
  for (auto& record : records) {
    if (record.is_object() && text_member(record, "id") == id) return &record;
  }
  return nullptr;
}

// Puts an accepted mutation into the published tables.
void reapply_mutation(std::map<std::string, Json>& tables, const Json& mutation) {
  const std::string table = text_member(mutation, "table");
  const std::string type = text_member(mutation, "type");
  auto& records = tables[table];
  if (!records.is_array()) records = Json::array();
  if (type == "upsert" && mutation.contains("record") && mutation["record"].is_object()) {
    const Json& record = mutation["record"];
    if (Json* existing = find_record(records, text_member(record, "id"))) {
      *existing = record;
    } else {
      records.push_back(record);
    }
  } else if (type == "delete") {
    remove_records(records, text_member(mutation, "id"));
  }
}

// A bounded FIFO: past `kAppliedOpLimit` entries the oldest identifier is dropped, and a mutation
// resent with a dropped identifier is applied again.
void remember_op(LanServerState& state, std::string op_uuid) {
  state.applied_op_uuids.push_back(std::move(op_uuid));
  while (state.applied_op_uuids.size() > kAppliedOpLimit) state.applied_op_uuids.pop_front();
}

// --- throttling ----------------------------------------------------------------------------

std::string wait_text(std::int64_t wait_ms) {
  // Milliseconds round up to whole seconds, and seconds up to whole minutes from 60 on: 1 ms gives
  // "1 seconde", 30000 gives "30 secondes", 90000 gives "2 minutes", 900000 gives "15 minutes".
  const std::int64_t seconds = (wait_ms + 999) / 1000;
  if (seconds < 60) return std::to_string(seconds) + (seconds > 1 ? " secondes" : " seconde");
  const std::int64_t minutes = (seconds + 59) / 60;
  return std::to_string(minutes) + (minutes > 1 ? " minutes" : " minute");
}

// A counter still blocked at `now` is kept however old its last failure is.
void forget_old_counters(LanServerState& state, std::int64_t now) {
  for (auto it = state.attempts.begin(); it != state.attempts.end();) {
    const bool blocked = it->second.blocked_until_ms > now;
    if (!blocked && now - it->second.last_failure_ms > kCounterMemoryMs) {
      it = state.attempts.erase(it);
    } else {
      ++it;
    }
  }
}

// Remaining wait when any of the keys is blocked.
std::optional<std::int64_t> blocked_for(LanServerState& state, std::int64_t now,
                                        std::initializer_list<std::string> keys) {
  // Reports the longest remaining block among the keys; keys without a counter are ignored and no
  // counter is created.
  std::int64_t longest = 0;
  for (const auto& key : keys) {
    const auto it = state.attempts.find(key);
    if (it != state.attempts.end() && it->second.blocked_until_ms > now) {
      longest = std::max(longest, it->second.blocked_until_ms - now);
    }
  }
  if (longest > 0) return longest;
  return std::nullopt;
}

void count_failure(LanServerState& state, std::int64_t now, const std::string& key) {
  forget_old_counters(state, now);
  // Eviction only happens when the key is new, since updating an existing key does not grow the
  // map.
  if (state.attempts.size() >= kMaxCounters && !state.attempts.contains(key)) {
    // Keep the table bounded: forget the counter whose last failure is oldest.
    auto oldest = state.attempts.begin();
    for (auto it = state.attempts.begin(); it != state.attempts.end(); ++it) {
      if (it->second.last_failure_ms < oldest->second.last_failure_ms) oldest = it;
    }
    state.attempts.erase(oldest);
  }
  auto& counter = state.attempts[key];
  // A counter from more than a day ago that survived `forget_old_counters` because it was still
  // blocked starts again from zero.
  if (counter.failures > 0 && now - counter.last_failure_ms > kCounterMemoryMs) counter = {};
  counter.failures += 1;
  counter.last_failure_ms = now;
  if (counter.failures >= kFreeFailures) {
    // Doublings are capped at 10 so the shift stays small (30000 << 10 = 30720000) before the
    // `kLongestDelayMs` cap applies.
    const std::int64_t doublings = std::min<std::int64_t>(counter.failures - kFreeFailures, 10);
    const std::int64_t delay = std::min(kFirstDelayMs << doublings, kLongestDelayMs);
    counter.blocked_until_ms = now + delay;
  }
}

// --- sessions ------------------------------------------------------------------------------

struct Authenticated {
  std::size_t index = 0;
  Json account;
};

struct AuthFailure {
  std::string message;
};

// Checks run in order: missing token, unknown digest, revoked, past maximum lifetime, idle too
// long, unknown account, inactive account. Each expiry or inactive-account refusal marks the
// session revoked so it stays refused. On success the last activity moves to `now`, which slides
// the idle window, and a copy of the account is returned with the session's index.
std::variant<Authenticated, AuthFailure> authenticate(LanServerState& state, std::int64_t now,
                                                      std::string_view token) {
  if (token.empty()) return AuthFailure{"Jeton de session manquant."};
  const std::string digest = sha256_hex(token);
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < state.sessions.size(); ++i) {
    // Every record is compared in full so that the time taken says nothing about the tokens.
    const bool same = secrets_equal(text_member(state.sessions[i], "token"), digest);
    // Only the first matching record is used; later matches are still compared so every call does
    // the same work.
    if (same && !found) found = i;
  }
  if (!found) return AuthFailure{"Session inconnue ou expirée."};
  Json& session = state.sessions[*found];
  if (is_true(session, "revoquee")) return AuthFailure{"Session révoquée par le Propriétaire."};
  // A session without a readable expiry reads as 0 and is refused as expired.
  if (ms_member(session, "expire_le_ms").value_or(0) < now) {
    session["revoquee"] = true;
    return AuthFailure{"Session expirée (durée maximale de 24 heures atteinte)."};
  }
  if (idle_time(session, now) > kSessionIdleMs) {
    session["revoquee"] = true;
    return AuthFailure{"Session expirée après 5 minutes d'inactivité."};
  }
  Json* account = find_account_by_id(state, text_member(session, "compte_id"));
  if (account == nullptr) return AuthFailure{"Compte collaborateur introuvable."};
  if (!is_true(*account, "actif")) {
    session["revoquee"] = true;
    return AuthFailure{"Ce compte a été révoqué par le Propriétaire."};
  }
  session["derniere_activite_ms"] = now;
  return Authenticated{*found, *account};
}

// Runs only above `kSessionRecordLimit`. It drops the earliest finished records in array order, at
// most as many as the surplus: with 1003 records the first three revoked or expired ones go.
// Active sessions are never dropped, so the list can stay above the limit.
void prune_sessions(LanServerState& state, std::int64_t now) {
  if (state.sessions.size() <= kSessionRecordLimit) return;
  Json kept = Json::array();
  std::size_t surplus = state.sessions.size() - kSessionRecordLimit;
  for (auto& session : state.sessions) {
    const bool finished =
        is_true(session, "revoquee") || ms_member(session, "expire_le_ms").value_or(0) <= now;
    if (surplus > 0 && finished) {
      --surplus;
      continue;
    }
    kept.push_back(std::move(session));
  }
  state.sessions = std::move(kept);
}

// --- request bodies ------------------------------------------------------------------------

struct Body {
  Json value = Json::object();
  bool too_deep = false;
};

// Nesting depth is measured on the raw text before parsing, so an over-deep body never reaches the
// parser. Invalid JSON or a non-object body becomes an empty object, and each route then answers
// with its own missing-member error.
Body read_body(std::string_view text) {
  Body body;
  if (json_nesting_depth(text) > kMaxJsonDepth) {
    body.too_deep = true;
    return body;
  }
  Json parsed = Json::parse(text, nullptr, false);
  if (!parsed.is_discarded() && parsed.is_object()) body.value = std::move(parsed);
  return body;
}

Response too_deep_response() {
  return error_response(400, "Requête JSON trop imbriquée (64 niveaux au plus).");
}

// Returns the first pair whose raw, undecoded key equals `name`; only the value goes through
// `percent_decode`. A key without '=' or a missing key gives an empty string. For
// "a=1&identifiant=bob" and name "identifiant" the first pass skips "a=1" and the second returns
// "bob".
std::string query_value(std::string_view query, std::string_view name) {
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    const std::size_t eq = part.find('=');
    const std::string_view key = part.substr(0, eq);
    if (key == name) {
      return eq == std::string_view::npos ? std::string() : percent_decode(part.substr(eq + 1));
    }
    if (amp == std::string_view::npos) return {};
    query.remove_prefix(amp + 1);
  }
}

// --- routes --------------------------------------------------------------------------------

Response route_info(const LanServerState& state) {
  Json answer = Json::object();
  answer["mode_principal"] = true;
  answer["app_nom"] = state.app_nom;
  answer["app_version"] = state.app_version;
  const std::string name = text_member(state.structure, "nomOrganisme");
  const bool has_name = state.structure.is_object() && state.structure.contains("nomOrganisme") &&
                        state.structure["nomOrganisme"].is_string();
  answer["structure_nom"] = has_name ? name : std::string("Mon Entreprise");
  answer["revision"] = state.revision;
  return json_response(200, answer);
}

// Gives the phone the salt and whether a password exists so it can hash its PIN and password
// itself; the stored hashes are never put in the answer.
void add_credential_facts(Json& answer, const Json& account) {
  answer["premier_acces"] = is_true(account, "premier_acces");
  answer["a_mot_de_passe"] = !text_member(account, "mot_de_passe_hash_hex").empty();
  answer["sel_hex"] = text_member(account, "sel_hex");
}

// Refusals here return 404 or 403 without counting a failure.
Response route_salt(LanServerState& state, const ApiRequest& request) {
  const std::string identifier = ascii_lower(trim(query_value(request.query, "identifiant")));
  Json* account = find_account_by_identifier(state, identifier);
  if (account == nullptr) {
    return error_response(404, "Identifiant collaborateur introuvable sur l'appareil maître.");
  }
  if (!is_true(*account, "actif")) {
    return error_response(403, "Ce compte a été révoqué par le Propriétaire.");
  }
  Json answer = Json::object();
  answer["ok"] = true;
  answer["sel_hex"] = text_member(*account, "sel_hex");
  answer["a_mot_de_passe"] = !text_member(*account, "mot_de_passe_hash_hex").empty();
  answer["premier_acces"] = is_true(*account, "premier_acces");
  return json_response(200, answer);
}

Response route_join(LanServerState& state, const LanEnvironment& environment,
                    const ApiRequest& request) {
  // The block check comes before the body is parsed, so a blocked address is answered 429 whatever
  // it sends.
  const std::int64_t now = environment.now_ms();
  const std::string address_key = "rejoindre:" + std::string(request.client_address);
  if (auto wait = blocked_for(state, now, {address_key})) {
    return error_response(
        429, "Trop de codes d'invitation erronés. Réessayez dans " + wait_text(*wait) + ".");
  }
  const Body body = read_body(request.body);
  if (body.too_deep) return too_deep_response();

  // Every refusal after this point adds a failure for the address and saves the counters before
  // answering.
  const auto refuse = [&](int status, std::string_view message) {
    count_failure(state, now, address_key);
    persist_state(state, environment);
    return error_response(status, message);
  };

  const std::string code(trim(text_member(body.value, "code")));
  Json* invitation = nullptr;
  for (auto& candidate : state.invitations) {
    if (candidate.is_object() && text_member(candidate, "code") == code) {
      invitation = &candidate;
      break;
    }
  }
  if (invitation == nullptr) {
    return refuse(404, "Code d'invitation introuvable sur l'appareil maître.");
  }
  const std::string status = text_member(*invitation, "statut");
  if (status == "consommee") return refuse(400, "Cette invitation a déjà été utilisée.");
  if (status == "annulee") return refuse(400, "Cette invitation a été annulée.");
  const auto expiry = ms_member(*invitation, "expire_le_ms");
  // An absent or zero expiry means the invitation does not expire. An expired one is marked
  // "expiree" and flagged for the principal device before the refusal is counted.
  if (expiry && *expiry > 0 && *expiry < now) {
    (*invitation)["statut"] = "expiree";
    state.invitations_changed = true;
    return refuse(400,
                  "Cette invitation de 15 minutes a expiré. Demandez-en une nouvelle au "
                  "propriétaire.");
  }
  const std::string wanted_id = text_member(*invitation, "collaborateur_id");
  const std::string wanted_identifier = ascii_lower(text_member(*invitation, "identifiant"));
  Json* account = nullptr;
  for (auto& candidate : state.comptes) {
    if (!candidate.is_object()) continue;
    // Each side must really carry the member, so an invitation without "collaborateur_id" or
    // "identifiant" cannot match an account through an empty string read from a missing member.
    const bool same_id = candidate.contains("id") && text_member(candidate, "id") == wanted_id &&
                         candidate["id"].is_string() && invitation->contains("collaborateur_id");
    const bool same_identifier =
        ascii_lower(text_member(candidate, "identifiant")) == wanted_identifier &&
        invitation->contains("identifiant");
    if (same_id || same_identifier) {
      account = &candidate;
      break;
    }
  }
  if (account == nullptr) return refuse(404, "Compte collaborateur associé introuvable.");
  if (!is_true(*account, "actif")) return refuse(403, "Ce compte collaborateur a été révoqué.");

  (*invitation)["statut"] = "reservee";
  state.invitations_changed = true;
  state.attempts.erase(address_key);
  Json answer = Json::object();
  answer["ok"] = true;
  answer["identifiant"] = text_member(*account, "identifiant");
  answer["nom_complet"] = text_member(*account, "nom_complet");
  answer["role"] = role_or(*account, "operateur");
  add_credential_facts(answer, *account);
  return json_response(200, answer);
}

Response route_login(LanServerState& state, const LanEnvironment& environment,
                     const ApiRequest& request) {
  const std::int64_t now = environment.now_ms();
  const Body body = read_body(request.body);
  if (body.too_deep) return too_deep_response();
  const Json& in = body.value;

  const std::string identifier = ascii_lower(trim(text_member(in, "identifiant")));
  // Failures are counted per identifier and per address, and a block on either one refuses the
  // sign-in.
  const std::string identifier_key = "identifiant:" + identifier;
  const std::string address_key = "adresse:" + std::string(request.client_address);
  if (auto wait = blocked_for(state, now, {identifier_key, address_key})) {
    return error_response(
        429, "Trop de tentatives de connexion échouées. Réessayez dans " + wait_text(*wait) + ".");
  }
  const auto refuse = [&](int status, std::string_view message, bool count_identifier) {
    count_failure(state, now, address_key);
    if (count_identifier) count_failure(state, now, identifier_key);
    persist_state(state, environment);
    return error_response(status, message);
  };

  const std::string pin = text_member(in, "pin_hash_hex");
  const std::string password = text_member(in, "mot_de_passe_hash_hex");
  const std::string new_salt = text_member(in, "nouveau_sel_hex");
  const std::string new_pin = text_member(in, "nouveau_pin_hash_hex");
  const std::string new_password = text_member(in, "nouveau_mdp_hash_hex");
  const std::string invite_code(trim(text_member(in, "code_invite")));
  const std::string sent_label = text_member(in, "device_label");
  const std::string device_label = sent_label.empty() ? std::string("Appareil collaborateur")
                                                      : first_code_points(sent_label, 80);

  Json* account = find_account_by_identifier(state, identifier);
  if (account == nullptr) {
    // An unknown identifier counts only against the address, so made-up identifiers create no
    // identifier counters.
    return refuse(401, "Identifiant introuvable sur l'appareil maître.", false);
  }
  if (!is_true(*account, "actif")) {
    return refuse(403, "Ce compte collaborateur a été révoqué par le Propriétaire.", true);
  }
  // The PIN hash is always checked; the password hash only when the account has one stored.
  if (!secrets_equal(text_member(*account, "pin_hash_hex"), pin)) {
    return refuse(401, "Code PIN incorrect.", true);
  }
  const std::string stored_password = text_member(*account, "mot_de_passe_hash_hex");
  if (!stored_password.empty() && !secrets_equal(stored_password, password)) {
    return refuse(401, "Mot de passe incorrect.", true);
  }
  if (is_true(*account, "premier_acces")) {
    // A first access without all three new credentials is answered 400 without counting a failure,
    // since the PIN and password already matched.
    if (new_salt.empty() || new_pin.empty() || new_password.empty()) {
      return error_response(400,
                            "Premier accès : vous devez définir votre nouveau mot de passe "
                            "personnel (6+ caractères) et votre nouveau PIN à 6 chiffres.");
    }
    (*account)["sel_hex"] = new_salt;
    (*account)["pin_hash_hex"] = new_pin;
    (*account)["mot_de_passe_hash_hex"] = new_password;
    (*account)["premier_acces"] = false;
    state.comptes_changed = true;
  }
  // An invite code changes only invitations owned by the signing account, by id or by lowercased
  // identifier; every such invitation with this code is consumed.
  if (!invite_code.empty()) {
    // Only the signing account's own invitations are consumed.
    const std::string account_id = text_member(*account, "id");
    const std::string account_identifier = ascii_lower(text_member(*account, "identifiant"));
    bool consumed = false;
    for (auto& invitation : state.invitations) {
      if (!invitation.is_object() || text_member(invitation, "code") != invite_code) continue;
      const std::string owner_id = text_member(invitation, "collaborateur_id");
      const std::string owner_identifier = ascii_lower(text_member(invitation, "identifiant"));
      const bool own = (!owner_id.empty() && owner_id == account_id) ||
                       (!owner_identifier.empty() && owner_identifier == account_identifier);
      if (!own) continue;
      invitation["statut"] = "consommee";
      consumed = true;
    }
    if (consumed) state.invitations_changed = true;
  }

  // The token is sent back once in the answer; only its digest is kept in the session.
  const std::string token = new_session_token();
  Json session = Json::object();
  session["token"] = sha256_hex(token);
  session["compte_id"] = text_member(*account, "id");
  session["identifiant"] = text_member(*account, "identifiant");
  session["nom_complet"] = text_member(*account, "nom_complet");
  session["role"] = role_or(*account, "operateur");
  session["device_label"] = device_label;
  session["cree_le_ms"] = now;
  session["derniere_activite_ms"] = now;
  session["expire_le_ms"] = now + kSessionLifetimeMs;
  session["revoquee"] = false;
  state.sessions.push_back(std::move(session));
  // The new session is pushed before pruning and, being active, is never pruned. Both failure
  // counters are cleared before the state is saved.
  prune_sessions(state, now);
  state.attempts.erase(identifier_key);
  state.attempts.erase(address_key);
  persist_state(state, environment);

  Json answer = Json::object();
  answer["ok"] = true;
  answer["token"] = token;
  answer["compte"] = strip_secrets(*account);
  answer["structure"] = state.structure;
  answer["revision"] = state.revision;
  return json_response(200, answer);
}

Response route_snapshot(LanServerState& state, const LanEnvironment& environment,
                        const ApiRequest& request) {
  auto auth = authenticate(state, environment.now_ms(), request.bearer_token);
  if (auto* failure = std::get_if<AuthFailure>(&auth)) return error_response(401, failure->message);
  const auto& session = std::get<Authenticated>(auth);

  // The reply is built as pieces: this prefix becomes the start of the first piece in
  // `append_tables`, the shared cached table texts follow, and the tombstones close the body in
  // the last piece.
  std::string text = "{\"ok\":true,\"revision\":" + std::to_string(state.revision) +
                     ",\"structure\":" + dump_json(state.structure) +
                     ",\"compte\":" + dump_json(strip_secrets(session.account)) + ",\"tables\":";
  Response response;
  response.status = 200;
  response.media_type = std::string(kJsonType);
  append_tables(state, response.body, text);
  text += ",\"tombstones\":" + dump_json(state.tombstones) + "}";
  response.body.push_back(std::make_shared<const std::string>(std::move(text)));
  return response;
}

/**
 * Records an accepted mutation: its operation is remembered, it waits for the principal device,
 * the revision moves on and the state is saved. Answers the body of the 200 reply.
 */
Json accept_mutation(LanServerState& state, const LanEnvironment& environment, Json pending) {
  // Both callers set string "table" and "op_uuid"; a non-string there would throw and end as a 500
  // in `handle_api_locked`.
  const std::string table = pending["table"].get<std::string>();
  remember_op(state, pending["op_uuid"].get<std::string>());
  state.pending_mutations.push_back(std::move(pending));
  state.revision += 1;
  // Only the changed table's cached text is dropped; the others are still reused by later
  // snapshots.
  invalidate_table(state, table);
  persist_state(state, environment);
  Json answer = Json::object();
  answer["ok"] = true;
  answer["revision"] = state.revision;
  return answer;
}

Response route_mutate(LanServerState& state, const LanEnvironment& environment,
                      const ApiRequest& request) {
  const std::int64_t now = environment.now_ms();
  auto auth = authenticate(state, now, request.bearer_token);
  if (auto* failure = std::get_if<AuthFailure>(&auth)) return error_response(401, failure->message);
  const Json account = std::get<Authenticated>(auth).account;

  const std::string role = role_or(account, "lecteur");
  const std::string acting = account.contains("identifiant") && account["identifiant"].is_string()
                                 ? text_member(account, "identifiant")
                                 : std::string("collab");
  const Body body = read_body(request.body);
  if (body.too_deep) return too_deep_response();
  const Json& in = body.value;
  const std::string type = text_member(in, "type");

  const bool may_write = role == "proprietaire" || role == "gestionnaire" || role == "operateur";
  const bool may_delete = role == "proprietaire" || role == "gestionnaire";
  if (role == "lecteur")
    return error_response(403, "Rôle Lecteur : accès strictement en lecture seule.");
  if (!may_write) return error_response(403, "Rôle non reconnu : accès en lecture seule.");
  if (type == "delete" && !may_delete) {
    return error_response(
        403, "Rôle Opérateur : suppression réservée au Gestionnaire ou au Propriétaire.");
  }
  const std::string table = text_member(in, "table");
  const std::string op_uuid = text_member(in, "op_uuid");
  // Operation identifiers are kept (a thousand of them) and written to disk: a real one is a
  // UUID, so anything much longer is refused as malformed.
  if (table.empty() || op_uuid.empty() || op_uuid.size() > kMaxOpUuidBytes) {
    return error_response(400, "Paramètres de mutation incomplets (table/op_uuid).");
  }
  if (!is_module_store(table)) {
    return error_response(
        400, "Table non autorisée : seules les fiches des cinq modules peuvent être modifiées.");
  }
  // The replay check comes before the type check, so a repeated operation identifier is answered
  // 200 "idempotent" with the current revision even if its body differs.
  if (std::find(state.applied_op_uuids.begin(), state.applied_op_uuids.end(), op_uuid) !=
      state.applied_op_uuids.end()) {
    Json answer = Json::object();
    answer["ok"] = true;
    answer["idempotent"] = true;
    answer["revision"] = state.revision;
    return json_response(200, answer);
  }
  if (type != "upsert" && type != "delete") return error_response(400, "Type de mutation inconnu.");

  // A delete removes the record from the server's tables, replaces any tombstone for it with a new
  // one and queues the delete for the principal device; a missing table is not created.
  if (type == "delete") {
    const std::string id = text_member(in, "id");
    if (id.empty()) return error_response(400, "Identifiant à supprimer manquant.");
    const auto found = state.tables.find(table);
    if (found != state.tables.end()) remove_records(found->second, id);
    remove_tombstones(state, table, id);
    Json tombstone = Json::object();
    tombstone["table"] = table;
    tombstone["id"] = id;
    tombstone["deleted_at"] = iso_utc_ms(now);
    tombstone["deleted_by"] = acting;
    state.tombstones.push_back(std::move(tombstone));
    Json pending = Json::object();
    pending["op_uuid"] = op_uuid;
    pending["type"] = "delete";
    pending["table"] = table;
    pending["id"] = id;
    pending["utilisateur"] = acting;
    return json_response(200, accept_mutation(state, environment, std::move(pending)));
  }

  if (!in.contains("record") || !in["record"].is_object()) {
    return error_response(400, "Enregistrement manquant.");
  }
  Json record = in["record"];
  const std::string id = text_member(record, "id");
  if (id.empty()) return error_response(400, "Identifiant d'enregistrement manquant.");
  // A `base_version` that is not a non-negative safe integer counts as absent, which skips the
  // conflict check.
  const auto base_version = safe_count_member(in, "base_version");
  const bool forced = is_true(in, "force");

  auto& records = state.tables[table];
  if (!records.is_array()) records = Json::array();
  Json* existing = find_record(records, id);
  std::int64_t new_version = 1;
  Json created = iso_utc_ms(now);
  if (existing != nullptr) {
    const std::int64_t current = safe_count_member(*existing, "version_enregistrement").value_or(1);
    // With the stored version at 3: base 2 without force gives 409 with the current record; base 3
    // gives 4; base 2 with force gives max(3, 2) + 1 = 4; base 5 gives 6; no base gives 4. A new
    // record starts at 1.
    if (base_version && !forced && *base_version < current) {
      Json answer = Json::object();
      answer["ok"] = false;
      answer["conflit"] = true;
      answer["erreur"] = "Conflit de version : cette fiche a été modifiée ailleurs.";
      answer["current"] = *existing;
      answer["revision"] = state.revision;
      return json_response(409, answer);
    }
    new_version = std::max(current, base_version.value_or(0)) + 1;
    if (existing->contains("cree_le") && (*existing)["cree_le"].is_string()) {
      created = (*existing)["cree_le"];
    }
  }
  // The server sets the version, operation identifier and timestamps, and clears the two flags,
  // whatever the phone sent; `cree_le` keeps the stored creation time when it is a string.
  record["version_enregistrement"] = new_version;
  record["op_uuid"] = op_uuid;
  record["cree_le"] = created;
  record["modifie_le"] = iso_utc_ms(now);
  record["est_formation"] = false;
  record["est_exemple"] = false;
  if (existing != nullptr) {
    *existing = record;
  } else {
    records.push_back(record);
  }
  remove_tombstones(state, table, id);
  Json pending = Json::object();
  pending["op_uuid"] = op_uuid;
  pending["type"] = "upsert";
  pending["table"] = table;
  pending["record"] = record;
  pending["utilisateur"] = acting;
  Json answer = accept_mutation(state, environment, std::move(pending));
  answer["record"] = std::move(record);
  return json_response(200, answer);
}

Response route_logout(LanServerState& state, const LanEnvironment& environment,
                      const ApiRequest& request) {
  // Every session with the token's digest is revoked; an empty or unknown token still gets 200 and
  // the state is saved either way.
  if (!request.bearer_token.empty()) {
    const std::string digest = sha256_hex(request.bearer_token);
    for (auto& session : state.sessions) {
      if (secrets_equal(text_member(session, "token"), digest)) session["revoquee"] = true;
    }
  }
  persist_state(state, environment);
  Json answer = Json::object();
  answer["ok"] = true;
  return json_response(200, answer);
}

}  // namespace

std::string dump_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Response json_response(int status, const Json& value) {
  return Response::text(status, kJsonType, dump_json(value));
}

// Every refusal has the shape {"ok":false,"erreur":message} and differs only by status.
Response error_response(int status, std::string_view message) {
  Json answer = Json::object();
  answer["ok"] = false;
  answer["erreur"] = std::string(message);
  return json_response(status, answer);
}

// Lists the same method and path pairs that `handle_api_locked` dispatches, so a request is known
// to be an API request before the lock is taken.
bool is_api_route(std::string_view method, std::string_view path) {
  if (method == "GET") {
    return path == "/api/wifi/info" || path == "/api/wifi/salt" || path == "/api/wifi/snapshot";
  }
  if (method == "POST") {
    return path == "/api/wifi/login" || path == "/api/wifi/rejoindre" ||
           path == "/api/wifi/mutate" || path == "/api/wifi/logout";
  }
  return false;
}

// The caller must hold `runtime.mutex`. Any exception thrown from a route becomes a 500, but
// changes the route made to the state before the throw remain.
Response handle_api_locked(LanServerState& state, const LanEnvironment& environment,
                           const ApiRequest& request) {
  try {
    const auto& path = request.path;
    if (request.method == "GET") {
      if (path == "/api/wifi/info") return route_info(state);
      if (path == "/api/wifi/salt") return route_salt(state, request);
      if (path == "/api/wifi/snapshot") return route_snapshot(state, environment, request);
    } else if (request.method == "POST") {
      if (path == "/api/wifi/rejoindre") return route_join(state, environment, request);
      if (path == "/api/wifi/login") return route_login(state, environment, request);
      if (path == "/api/wifi/mutate") return route_mutate(state, environment, request);
      if (path == "/api/wifi/logout") return route_logout(state, environment, request);
    }
    return error_response(404, "Route inconnue.");
  } catch (const std::exception&) {
    return error_response(500, "Erreur interne du serveur Wi-Fi local.");
  }
}

Response handle_api(WifiRuntime& runtime, const ApiRequest& request) {
  // The lock is held for the whole route, including the state file writes done by `persist_state`.
  std::lock_guard lock(runtime.mutex);
  return handle_api_locked(runtime.state, runtime.environment, request);
}

void apply_snapshot(LanServerState& state, const Json& snapshot) {
  if (!snapshot.is_object()) return;
  const auto text = [&](std::string_view key, std::string& target) {
    const auto it = snapshot.find(key);
    if (it != snapshot.end() && it->is_string()) target = it->get<std::string>();
  };
  text("app_nom", state.app_nom);
  text("app_version", state.app_version);
  text("identifiant_paquet", state.identifiant_paquet);
  if (auto it = snapshot.find("structure"); it != snapshot.end() && it->is_object()) {
    state.structure = *it;
  }
  // Accounts are replaced only while the server has no account change of its own waiting; sessions
  // whose account is then missing or inactive are revoked.
  if (auto it = snapshot.find("comptes");
      !state.comptes_changed && it != snapshot.end() && it->is_array()) {
    state.comptes = *it;
    for (auto& session : state.sessions) {
      Json* account = find_account_by_id(state, text_member(session, "compte_id"));
      if (account == nullptr || !is_true(*account, "actif")) session["revoquee"] = true;
    }
  }
  // Invitations follow the same rule with `invitations_changed`.
  if (auto it = snapshot.find("invitations");
      !state.invitations_changed && it != snapshot.end() && it->is_array()) {
    state.invitations = *it;
  }
  // Tables are rebuilt from the snapshot's array members only, the queued phone mutations are
  // replayed over them, and every cached table text is dropped.
  if (auto it = snapshot.find("tables"); it != snapshot.end() && it->is_object()) {
    std::map<std::string, Json> tables;
    for (const auto& [name, records] : it->items()) {
      if (records.is_array()) tables[name] = records;
    }
    for (const auto& mutation : state.pending_mutations) reapply_mutation(tables, mutation);
    state.tables = std::move(tables);
    invalidate_tables(state);
  }
  if (auto it = snapshot.find("tombstones"); it != snapshot.end() && it->is_array()) {
    state.tombstones = *it;
  }
  // The revision rises on every call, even for a snapshot that changed nothing.
  state.revision += 1;
}

// Gives data_root/KAVORI/<sanitised package identifier>/wifi_state.json, or nothing without a data
// root; the folder follows `identifiant_paquet`, which `apply_snapshot` can change.
std::optional<std::filesystem::path> state_file_path(const LanServerState& state,
                                                     const LanEnvironment& environment) {
  if (!environment.data_root) return std::nullopt;
  return *environment.data_root / "KAVORI" /
         sanitise_name(state.identifiant_paquet, "com.kavori.app") / "wifi_state.json";
}

void persist_state(const LanServerState& state, const LanEnvironment& environment) {
  const auto path = state_file_path(state, environment);
  if (!path) return;
  // Only sessions, operation identifiers, revision, queued mutations and failure counters are
  // written; accounts, invitations, tables and structure come from the principal device.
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
  // The deque of identifiers is written as a JSON array in its current order, oldest first.
  content["applied_op_uuids"] = Json(state.applied_op_uuids);
  content["revision"] = state.revision;
  content["mutations_en_attente"] = state.pending_mutations;
  content["tentatives"] = std::move(attempts);
  // A failed write leaves the in-memory state authoritative; the next change writes again.
  (void)write_file_atomically(*path, dump_json(content));
}

// Sessions that are revoked, expired, without expiry or without any token are dropped while
// loading. The queued mutations are replayed over whatever is in `state.tables` at call time.
void load_persisted_state(LanServerState& state, const LanEnvironment& environment) {
  const auto path = state_file_path(state, environment);
  if (!path) return;
  const auto text = read_text_file(*path);
  if (!text) return;
  const Json content = Json::parse(*text, nullptr, false);
  if (content.is_discarded() || !content.is_object()) return;
  const std::int64_t now = environment.now_ms();

  if (auto it = content.find("sessions"); it != content.end() && it->is_array()) {
    Json sessions = Json::array();
    for (const auto& entry : *it) {
      if (!entry.is_object() || is_true(entry, "revoquee")) continue;
      const auto expiry = ms_member(entry, "expire_le_ms");
      if (!expiry || *expiry <= now) continue;
      std::string digest = text_member(entry, "token_sha256");
      // A file session without a 64-digit lowercase digest is accepted through an older plain
      // "token", which is hashed here.
      if (!is_lower_hex64(digest)) {
        const std::string plain = text_member(entry, "token");
        if (plain.empty()) continue;
        digest = sha256_hex(plain);
      }
      Json session = Json::object();
      for (const auto& [key, value] : entry.items()) {
        if (key == "token_sha256") continue;
        session[key] = key == "token" ? Json(digest) : value;
      }
      // Json keeps insertion order, so a session that carried only "token_sha256" is rebuilt with
      // "token" as its first member.
      if (!session.contains("token")) {
        Json ordered = Json::object();
        ordered["token"] = digest;
        for (const auto& [key, value] : session.items()) ordered[key] = value;
        session = std::move(ordered);
      }
      sessions.push_back(std::move(session));
    }
    state.sessions = std::move(sessions);
  }
  if (auto it = content.find("applied_op_uuids"); it != content.end() && it->is_array()) {
    state.applied_op_uuids.clear();
    for (const auto& entry : *it) {
      if (entry.is_string()) state.applied_op_uuids.push_back(entry.get<std::string>());
    }
  }
  if (auto it = content.find("revision"); it != content.end()) {
    // A negative or non-integer revision is ignored, and the loaded revision can only raise the
    // current one.
    if (it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0)) {
      state.revision = std::max(state.revision, it->get<std::uint64_t>());
    }
  }
  if (auto it = content.find("mutations_en_attente"); it != content.end() && it->is_array()) {
    Json pending = Json::array();
    for (const auto& mutation : *it) {
      if (mutation.is_object() && !text_member(mutation, "table").empty()) {
        pending.push_back(mutation);
      }
    }
    state.pending_mutations = std::move(pending);
    for (const auto& mutation : state.pending_mutations) reapply_mutation(state.tables, mutation);
    invalidate_tables(state);
  }
  if (auto it = content.find("tentatives"); it != content.end() && it->is_object()) {
    state.attempts.clear();
    for (const auto& [key, entry] : it->items()) {
      AttemptCounter counter;
      counter.failures = ms_member(entry, "echecs").value_or(0);
      counter.last_failure_ms = ms_member(entry, "dernier_echec_ms").value_or(0);
      counter.blocked_until_ms = ms_member(entry, "bloque_jusqu_ms").value_or(0);
      // Counters with no failures are dropped, as are those beyond `kMaxCounters` in file order.
      if (counter.failures > 0 && state.attempts.size() < kMaxCounters)
        state.attempts[key] = counter;
    }
  }
}

// The returned records are full copies, digests included.
Json active_sessions(const LanServerState& state, std::int64_t now_ms) {
  Json list = Json::array();
  for (const auto& session : state.sessions) {
    if (session_active(session, now_ms)) list.push_back(session);
  }
  return list;
}

void revoke_session(LanServerState& state, std::string_view token) {
  if (token.empty()) return;
  const std::string digest = sha256_hex(token);
  for (auto& session : state.sessions) {
    const std::string stored = text_member(session, "token");
    // The status document shows digests, so the owner revokes by digest; a bearer token works too.
    const bool by_digest = secrets_equal(stored, token);
    const bool by_token = secrets_equal(stored, digest);
    if (by_digest || by_token) session["revoquee"] = true;
  }
}

// Hands over the queued mutations and leaves the queue empty. Accounts and invitations are sent
// only when the server changed them, otherwise null, and both change flags are cleared here.
Json drain_pending(LanServerState& state, std::int64_t now_ms) {
  Json result = Json::object();
  result["mutations"] = std::exchange(state.pending_mutations, Json::array());
  result["comptes_maj"] = state.comptes_changed ? state.comptes : Json(nullptr);
  result["invitations_maj"] = state.invitations_changed ? state.invitations : Json(nullptr);
  state.comptes_changed = false;
  state.invitations_changed = false;
  result["sessions"] = active_sessions(state, now_ms);
  result["revision"] = state.revision;
  return result;
}

Json status_document(const LanServerState& state, bool running, std::int64_t now_ms) {
  Json status = Json::object();
  status["actif"] = running;
  status["ip"] = state.ip;
  status["port"] = state.port;
  // The base URL is empty while the server is not running.
  status["url_base"] =
      running ? "http://" + state.ip + ":" + std::to_string(state.port) : std::string();
  status["sessions"] = active_sessions(state, now_ms);
  status["revision"] = state.revision;
  return status;
}

}  // namespace kavori
