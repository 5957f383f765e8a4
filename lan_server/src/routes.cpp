// The seven routes under /api/wifi/. Each request body is parsed before the state lock is
// taken; every change that `wifi_state.json` and its journal hold is written before it is applied
// and answered, with the state lock let go during the write.
#include <algorithm>
#include <array>
#include <variant>
#include <vector>

#include "json_fields.hpp"
#include "kavori/lan/api.hpp"
#include "kavori/lan/text.hpp"
#include "sessions.hpp"
#include "state_file.hpp"
#include "throttling.hpp"

namespace kavori {
namespace {

constexpr std::array<std::string_view, 5> kModuleStores = {
    "entrees_parking", "abonnements_parking", "tarifs_places", "gardiens_rondes", "caisse_parking"};
constexpr std::size_t kMaxOpUuidBytes = 128;

bool is_module_store(std::string_view table) {
  return std::find(kModuleStores.begin(), kModuleStores.end(), table) != kModuleStores.end();
}

Json strip_secrets(Json account) {
  if (account.is_object()) {
    account.erase("sel_hex");
    account.erase("pin_hash_hex");
    account.erase("mot_de_passe_hash_hex");
  }
  return account;
}

Json* find_account_by_identifier(LanServerState& state, std::string_view identifier) {
  for (auto& account : state.comptes) {
    if (account.is_object() && ascii_lower(text_member(account, "identifiant")) == identifier) {
      return &account;
    }
  }
  return nullptr;
}

std::string role_or(const Json& account, std::string_view fallback) {
  return has_text_member(account, "role") ? text_member(account, "role") : std::string(fallback);
}

Response not_persisted() {
  return error_response(503, kNotPersisted);
}

Response too_deep_response() {
  return error_response(400, "Requête JSON trop imbriquée (64 niveaux au plus).");
}

Response too_large_response(std::uint64_t limit) {
  return error_response(413, limit == kMaxBodyBytes ? "Requête trop volumineuse (4 Mio au plus)."
                                                    : "Requête trop volumineuse (16 Kio au plus).");
}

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

Response sign_in_wait(std::int64_t wait_ms) {
  return error_response(
      429, "Trop de tentatives de connexion échouées. Réessayez dans " + wait_text(wait_ms) + ".");
}

Response join_wait(std::int64_t wait_ms) {
  return error_response(
      429, "Trop de codes d'invitation erronés. Réessayez dans " + wait_text(wait_ms) + ".");
}

// --- reading routes --------------------------------------------------------------------------

Response route_info(const LanServerState& state) {
  Json answer = Json::object();
  answer["mode_principal"] = true;
  answer["app_nom"] = state.app_nom;
  answer["app_version"] = state.app_version;
  answer["structure_nom"] = has_text_member(state.structure, "nomOrganisme")
                                ? text_member(state.structure, "nomOrganisme")
                                : std::string("Mon Entreprise");
  answer["revision"] = state.revision;
  return json_response(200, answer);
}

void add_credential_facts(Json& answer, const Json& account) {
  answer["premier_acces"] = is_true(account, "premier_acces");
  answer["a_mot_de_passe"] = !text_member(account, "mot_de_passe_hash_hex").empty();
  answer["sel_hex"] = text_member(account, "sel_hex");
}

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

// `depuis` as a revision: decimal digits only, within 64 bits.
std::optional<std::uint64_t> revision_query(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// The changes of this account that the principal device did not take, and why (its own only);
// nothing when there are none.
std::string refused_for(const LanServerState& state, const Json& account) {
  Json own = Json::array();
  const std::string identifier = text_member(account, "identifiant");
  for (const auto& entry : state.refused_operations) {
    if (!identifier.empty() && text_member(entry, "utilisateur") == identifier)
      own.push_back(entry);
  }
  return own.empty() ? std::string() : ",\"operations_refusees\":" + dump_json(own);
}

// The changes after `since`: records, removals and tombstones stamped later, `structure` when it
// changed. The changed records are shared with the tables, never serialised again.
Response partial_snapshot(const LanServerState& state, const Json& account, std::uint64_t since) {
  std::string head = "{\"ok\":true,\"revision\":" + std::to_string(state.revision) +
                     ",\"partiel\":true,\"compte\":" + dump_json(strip_secrets(account)) +
                     refused_for(state, account);
  if (state.structure_revision > since) head += ",\"structure\":" + dump_json(state.structure);
  head += ",\"tables\":";
  Json removed = Json::array();
  for (auto& record : state.tables.removed_since(since)) {
    removed.push_back(Json{{"table", std::move(record.table)}, {"id", std::move(record.id)}});
  }
  std::string tail = ",\"supprimes\":" + dump_json(removed) +
                     ",\"tombstones\":" + dump_json(tombstones_since(state, since)) + "}";
  Response response;
  response.status = 200;
  response.media_type = std::string(kJsonType);
  append_tables(state.tables.changed_since(since), response.body, head);
  head += tail;
  response.body.emplace_back(head);
  return response;
}

// The part every device reading the whole snapshot at this revision gets alike: the tables and
// the tombstones. Made at the first full read of a revision and shared, with its compressed form,
// by all the others; its pieces are gathered after the lock, from the record lists as they stand
// now (shared, never copied nor serialised again).
std::shared_ptr<SharedBody> full_answer_part(LanServerState& state) {
  if (state.full_answer && state.full_answer_revision == state.revision) return state.full_answer;
  std::string tail = ",\"tombstones\":" + dump_json(state.tombstones) + "}";
  state.full_answer = std::make_shared<SharedBody>(
      [tables = state.tables.views(), tail = std::move(tail)](Pieces& pieces) {
        std::string open;
        append_tables(tables, pieces, open);
        open += tail;
        pieces.emplace_back(open);
      });
  state.full_answer_revision = state.revision;
  return state.full_answer;
}

// With `depuis`, a revision the server can tell changes after, only those are sent; otherwise
// the answer's own head, then the part shared by every full read of the revision.
Response route_snapshot(LanServerState& state, const LanEnvironment& environment,
                        const ApiRequest& request) {
  auto auth = authenticate(state, environment.now_ms(), request.bearer_token);
  if (auto* failure = std::get_if<AuthFailure>(&auth)) return error_response(401, failure->message);
  const auto& session = std::get<Authenticated>(auth);
  const auto since = revision_query(query_value(request.query, "depuis"));
  if (since && *since >= state.tracked_since && *since <= state.revision) {
    return partial_snapshot(state, session.account, *since);
  }

  std::string head = "{\"ok\":true,\"revision\":" + std::to_string(state.revision) +
                     ",\"structure\":" + dump_json(state.structure) +
                     ",\"compte\":" + dump_json(strip_secrets(session.account)) +
                     refused_for(state, session.account) + ",\"tables\":";
  Response response;
  response.status = 200;
  response.media_type = std::string(kJsonType);
  response.body.emplace_back(head);
  response.shared = full_answer_part(state);
  return response;
}

// --- join --------------------------------------------------------------------------------------

Json* find_invitation(LanServerState& state, const std::string& code) {
  for (auto& candidate : state.invitations) {
    if (candidate.is_object() && text_member(candidate, "code") == code) return &candidate;
  }
  return nullptr;
}

Json* find_invited_account(LanServerState& state, const Json& invitation) {
  const std::string wanted_id = text_member(invitation, "collaborateur_id");
  const std::string wanted_identifier = ascii_lower(text_member(invitation, "identifiant"));
  for (auto& candidate : state.comptes) {
    if (!candidate.is_object()) continue;
    const bool same_id = has_text_member(candidate, "id") &&
                         text_member(candidate, "id") == wanted_id &&
                         invitation.contains("collaborateur_id");
    const bool same_identifier =
        ascii_lower(text_member(candidate, "identifiant")) == wanted_identifier &&
        invitation.contains("identifiant");
    if (same_id || same_identifier) return &candidate;
  }
  return nullptr;
}

// Written down after the change, which holds in memory either way: a counter, an invitation's
// state, nothing anyone was promised.
void note_change(LanServerState& state, const LanEnvironment& environment, Json change,
                 StateWriting writing, bool invitations_changed) {
  if (invitations_changed) {
    change["invitations_serveur"] = server_list(state.invitations, state.invitations_generation);
  }
  (void)write_change(state, environment, change, writing);
}

Response route_join(LanServerState& state, const LanEnvironment& environment,
                    const ApiRequest& request, const RequestBody& body, StateWriting writing) {
  const std::int64_t now = environment.now_ms();
  const ThrottleKey address_key = join_address_key(request.client_address);
  if (auto wait = blocked_for(state, now, {address_key})) return join_wait(*wait);
  if (body.too_deep) return too_deep_response();

  bool invitations_changed = false;
  const auto refuse = [&](int status, std::string_view message) {
    count_failure(state, now, address_key);
    note_change(state, environment,
                Json{{"tentatives", counters_change(state, {address_key.name})}}, writing,
                invitations_changed);
    return error_response(status, message);
  };

  const std::string code(trim(text_member(body.value, "code")));
  Json* invitation = find_invitation(state, code);
  if (invitation == nullptr) {
    return refuse(404, "Code d'invitation introuvable sur l'appareil maître.");
  }
  const std::string status = text_member(*invitation, "statut");
  if (status == "consommee") return refuse(400, "Cette invitation a déjà été utilisée.");
  if (status == "annulee") return refuse(400, "Cette invitation a été annulée.");
  const auto expiry = ms_member(*invitation, "expire_le_ms");
  if (expiry && *expiry > 0 && *expiry < now) {
    (*invitation)["statut"] = "expiree";
    state.mark_invitations_changed();
    invitations_changed = true;
    return refuse(400,
                  "Cette invitation de 15 minutes a expiré. Demandez-en une nouvelle au "
                  "propriétaire.");
  }
  Json* account = find_invited_account(state, *invitation);
  if (account == nullptr) return refuse(404, "Compte collaborateur associé introuvable.");
  if (!is_true(*account, "actif")) return refuse(403, "Ce compte collaborateur a été révoqué.");

  (*invitation)["statut"] = "reservee";
  state.mark_invitations_changed();
  clear_failures(state, address_key);
  Json answer = Json::object();
  answer["ok"] = true;
  answer["identifiant"] = text_member(*account, "identifiant");
  answer["nom_complet"] = text_member(*account, "nom_complet");
  answer["role"] = role_or(*account, "operateur");
  add_credential_facts(answer, *account);
  note_change(state, environment, Json{{"tentatives", counters_change(state, {address_key.name})}},
              writing, true);
  return json_response(200, answer);
}

// --- sign-in -----------------------------------------------------------------------------------

struct SignIn {
  std::string identifier;
  std::string pin;
  std::string password;
  std::string new_salt;
  std::string new_pin;
  std::string new_password;
  std::string invite_code;
  std::string device_label;
};

SignIn read_sign_in(const Json& in) {
  SignIn sign_in;
  sign_in.identifier = ascii_lower(trim(text_member(in, "identifiant")));
  sign_in.pin = text_member(in, "pin_hash_hex");
  sign_in.password = text_member(in, "mot_de_passe_hash_hex");
  sign_in.new_salt = text_member(in, "nouveau_sel_hex");
  sign_in.new_pin = text_member(in, "nouveau_pin_hash_hex");
  sign_in.new_password = text_member(in, "nouveau_mdp_hash_hex");
  sign_in.invite_code = std::string(trim(text_member(in, "code_invite")));
  const std::string label = text_member(in, "device_label");
  sign_in.device_label =
      label.empty() ? std::string("Appareil collaborateur") : first_code_points(label, 80);
  return sign_in;
}

// Only the signing account's own invitations are consumed; true when one was.
bool consume_invitations(Json& invitations, const Json& account, const std::string& code) {
  if (code.empty()) return false;
  const std::string account_id = text_member(account, "id");
  const std::string account_identifier = ascii_lower(text_member(account, "identifiant"));
  bool consumed = false;
  for (auto& invitation : invitations) {
    if (!invitation.is_object() || text_member(invitation, "code") != code) continue;
    const std::string owner_id = text_member(invitation, "collaborateur_id");
    const std::string owner_identifier = ascii_lower(text_member(invitation, "identifiant"));
    const bool own = (!owner_id.empty() && owner_id == account_id) ||
                     (!owner_identifier.empty() && owner_identifier == account_identifier);
    if (!own) continue;
    invitation["statut"] = "consommee";
    consumed = true;
  }
  return consumed;
}

Response route_login(LanServerState& state, const LanEnvironment& environment,
                     const ApiRequest& request, const RequestBody& body, StateWriting writing) {
  const std::int64_t now = environment.now_ms();
  const ThrottleKey address_key = sign_in_address_key(request.client_address);
  if (auto wait = blocked_for(state, now, {address_key})) return sign_in_wait(*wait);
  if (body.too_deep) return too_deep_response();
  const SignIn in = read_sign_in(body.value);

  const ThrottleKey pair = pair_key(request.client_address, in.identifier);
  const ThrottleKey identifier = identifier_key(in.identifier);
  // A phone that signed in to this identifier before is neither held by the identifier's own
  // wait nor counted against it: a flood from elsewhere cannot keep the rightful user out.
  const bool known_device = device_cookie_proves(state, in.identifier, request.device_cookie);
  if (auto wait = known_device ? blocked_for(state, now, {pair})
                               : blocked_for(state, now, {pair, identifier})) {
    return sign_in_wait(*wait);
  }
  const auto refuse = [&](int status, std::string_view message, bool known_identifier) {
    count_failure(state, now, address_key);
    if (known_identifier) {
      count_failure(state, now, pair);
      if (!known_device) count_failure(state, now, identifier);
    }
    note_change(state, environment,
                Json{{"tentatives",
                      counters_change(state, {address_key.name, pair.name, identifier.name})}},
                writing, false);
    return error_response(status, message);
  };

  Json* account = find_account_by_identifier(state, in.identifier);
  if (account == nullptr) {
    return refuse(401, "Identifiant introuvable sur l'appareil maître.", false);
  }
  if (!is_true(*account, "actif")) {
    return refuse(403, "Ce compte collaborateur a été révoqué par le Propriétaire.", true);
  }
  if (!secrets_equal(text_member(*account, "pin_hash_hex"), in.pin)) {
    return refuse(401, "Code PIN incorrect.", true);
  }
  const std::string stored_password = text_member(*account, "mot_de_passe_hash_hex");
  if (!stored_password.empty() && !secrets_equal(stored_password, in.password)) {
    return refuse(401, "Mot de passe incorrect.", true);
  }
  const bool first_access = is_true(*account, "premier_acces");
  if (first_access && (in.new_salt.empty() || in.new_pin.empty() || in.new_password.empty())) {
    return error_response(400,
                          "Premier accès : vous devez définir votre nouveau mot de passe "
                          "personnel (6+ caractères) et votre nouveau PIN à 6 chiffres.");
  }

  // The session, the new credentials of a first access and the invitation it consumes are on
  // the disk before anything changes in memory and before the answer: a crash right after it
  // loses none of them (the old PIN asking for a first access again, the code accepted again).
  const std::string token = new_session_token();
  Json session = new_session_record(*account, token, in.device_label, now);
  Json change = Json::object();
  change["session"] = session_in_file(session);
  if (Json pushed_out = sessions_pushed_out_by(state, session, now); !pushed_out.empty()) {
    change["revoquees"] = std::move(pushed_out);
  }
  std::optional<Json> comptes;
  if (first_access) {
    comptes = state.comptes;
    // The account found above: the first of that identifier.
    for (auto& candidate : *comptes) {
      if (!candidate.is_object() ||
          ascii_lower(text_member(candidate, "identifiant")) != in.identifier) {
        continue;
      }
      candidate["sel_hex"] = in.new_salt;
      candidate["pin_hash_hex"] = in.new_pin;
      candidate["mot_de_passe_hash_hex"] = in.new_password;
      candidate["premier_acces"] = false;
      break;
    }
    change["comptes_serveur"] = server_list(*comptes, state.comptes_generation + 1);
  }
  std::optional<Json> invitations = state.invitations;
  if (consume_invitations(*invitations, *account, in.invite_code)) {
    change["invitations_serveur"] = server_list(*invitations, state.invitations_generation + 1);
  } else {
    invitations.reset();
  }
  // The counters a success clears go with it, the identifier's included.
  change["tentatives"] =
      Json{{address_key.name, nullptr}, {pair.name, nullptr}, {identifier.name, nullptr}};
  if (!write_change(state, environment, change, writing)) return not_persisted();

  add_session(state, std::move(session), now);
  clear_failures(state, pair);
  clear_failures(state, address_key);
  clear_failures(state, identifier);
  if (comptes) {
    state.comptes = std::move(*comptes);
    state.mark_comptes_changed();
    account = find_account_by_identifier(state, in.identifier);
    if (account == nullptr) return error_response(500, "Erreur interne du serveur Wi-Fi local.");
  }
  if (invitations) {
    state.invitations = std::move(*invitations);
    state.mark_invitations_changed();
  }

  Json answer = Json::object();
  answer["ok"] = true;
  answer["token"] = token;
  answer["compte"] = strip_secrets(*account);
  answer["structure"] = state.structure;
  answer["revision"] = state.revision;
  Response response = json_response(200, answer);
  // The proof this phone keeps for its next sign-ins (sent back by its browser alone, never
  // readable by the page).
  if (const std::string cookie =
          known_device ? std::string() : device_cookie_for(state, in.identifier);
      !cookie.empty()) {
    response.extra_headers = "Set-Cookie: " + std::string(kDeviceCookie) + "=" + cookie +
                             "; Path=/api/wifi/; Max-Age=31536000; HttpOnly; SameSite=Strict\r\n";
  }
  return response;
}

// --- mutations ---------------------------------------------------------------------------------

// Roles by allow-list: write for the owner, the manager and the operator, delete for the first two.
std::optional<Response> role_refusal(std::string_view role, std::string_view type) {
  const bool may_write = role == "proprietaire" || role == "gestionnaire" || role == "operateur";
  const bool may_delete = role == "proprietaire" || role == "gestionnaire";
  if (role == "lecteur") {
    return error_response(403, "Rôle Lecteur : accès strictement en lecture seule.");
  }
  if (!may_write) return error_response(403, "Rôle non reconnu : accès en lecture seule.");
  if (type == "delete" && !may_delete) {
    return error_response(
        403, "Rôle Opérateur : suppression réservée au Gestionnaire ou au Propriétaire.");
  }
  return std::nullopt;
}

struct Mutation {
  std::string type;
  std::string table;
  std::string op_uuid;
  std::string acting;  // the acting account's identifier
};

// Checks the session and the role, then reads the members every mutation needs (type, table,
// operation identifier), in that order: each failure answers with its own status and message.
std::variant<Mutation, Response> authorise_mutation(LanServerState& state, std::int64_t now,
                                                    const ApiRequest& request, const Json& in) {
  auto auth = authenticate(state, now, request.bearer_token);
  if (auto* failure = std::get_if<AuthFailure>(&auth)) return error_response(401, failure->message);
  const Json& account = std::get<Authenticated>(auth).account;
  Mutation mutation;
  const std::string role = role_or(account, "lecteur");
  mutation.acting = has_text_member(account, "identifiant") ? text_member(account, "identifiant")
                                                            : std::string("collab");
  mutation.type = text_member(in, "type");
  if (auto refusal = role_refusal(role, mutation.type)) return std::move(*refusal);
  mutation.table = text_member(in, "table");
  mutation.op_uuid = text_member(in, "op_uuid");
  // Operation identifiers are kept (a thousand of them) and written to disk: a real one is a
  // UUID, so anything much longer is refused as malformed.
  if (mutation.table.empty() || mutation.op_uuid.empty() ||
      mutation.op_uuid.size() > kMaxOpUuidBytes) {
    return error_response(400, "Paramètres de mutation incomplets (table/op_uuid).");
  }
  if (!is_module_store(mutation.table)) {
    return error_response(
        400, "Table non autorisée : seules les fiches des cinq modules peuvent être modifiées.");
  }
  return mutation;
}

bool already_applied(const LanServerState& state, const std::string& op_uuid) {
  return std::find(state.applied_op_uuids.begin(), state.applied_op_uuids.end(), op_uuid) !=
         state.applied_op_uuids.end();
}

Response idempotent_answer(const LanServerState& state) {
  Json answer = Json::object();
  answer["ok"] = true;
  answer["idempotent"] = true;
  answer["revision"] = state.revision;
  return json_response(200, answer);
}

// Writes an accepted mutation down (its operation, the pending list, the revision), then records
// it in memory; false, nothing changed, when it could not be written.
bool record_accepted(LanServerState& state, const LanEnvironment& environment, Json pending,
                     StateWriting writing) {
  const bool trim_operations = text_member(pending, "type") == "upsert";
  if (!write_change(state, environment,
                    Json{{"mutation", pending}, {"revision", state.revision + 1}}, writing)) {
    return false;
  }
  state.applied_op_uuids.push_back(pending["op_uuid"].get<std::string>());
  while (trim_operations && state.applied_op_uuids.size() > kAppliedOpLimit) {
    state.applied_op_uuids.pop_front();
  }
  state.pending_mutations.push_back(std::move(pending));
  state.revision += 1;
  return true;
}

Json accepted_answer(const LanServerState& state) {
  Json answer = Json::object();
  answer["ok"] = true;
  answer["revision"] = state.revision;
  return answer;
}

// What an accepted change replaced in this copy, so that the principal device applies it only
// over the same record: this copy lags behind the principal's own edits. `base_version` 0 and no
// `base_op_uuid` when the copy had no such record.
void note_replaced(Json& pending, const std::optional<Json>& existing) {
  pending["base_version"] = existing ? stored_version(*existing) : 0;
  if (existing && has_text_member(*existing, "op_uuid")) {
    pending["base_op_uuid"] = (*existing)["op_uuid"];
  }
}

Response accept_delete(LanServerState& state, const LanEnvironment& environment,
                       const Mutation& mutation, const Json& in, std::int64_t now,
                       StateWriting writing) {
  const std::string id = text_member(in, "id");
  if (id.empty()) return error_response(400, "Identifiant à supprimer manquant.");
  Json pending = Json::object();
  pending["op_uuid"] = mutation.op_uuid;
  pending["type"] = "delete";
  pending["table"] = mutation.table;
  pending["id"] = id;
  pending["utilisateur"] = mutation.acting;
  note_replaced(pending, state.tables.find(mutation.table, id));
  if (!record_accepted(state, environment, std::move(pending), writing)) return not_persisted();
  state.tables.remove(mutation.table, id, state.revision);
  drop_tombstones(state, mutation.table, id);
  Json tombstone = Json::object();
  tombstone["table"] = mutation.table;
  tombstone["id"] = id;
  tombstone["deleted_at"] = iso_utc_ms(now);
  tombstone["deleted_by"] = mutation.acting;
  put_tombstone(state, std::move(tombstone), state.revision);
  return json_response(200, accepted_answer(state));
}

// The record as it will be stored (version, operation identifier, creation and change times,
// never a training or sample record), or the refusal: no record, no id, a stale base version
// (409 with the stored copy) or a version past what JSON numbers hold exactly.
std::variant<Json, Response> stamp_upsert(const LanServerState& state, const Mutation& mutation,
                                          const Json& in, std::int64_t now) {
  if (!in.contains("record") || !in["record"].is_object()) {
    return error_response(400, "Enregistrement manquant.");
  }
  Json record = in["record"];
  const std::string id = text_member(record, "id");
  if (id.empty()) return error_response(400, "Identifiant d'enregistrement manquant.");
  if (state.record_rules) {
    auto checked = check_record(*state.record_rules, mutation.table, record);
    if (auto* refusal = std::get_if<std::string>(&checked)) return error_response(400, *refusal);
    record = std::move(std::get<Json>(checked));
  }
  // An edit's base past 2^53 - 1 is no version any record has: read as absent, it would skip the
  // version check.
  if (const auto given = in.find("base_version");
      given != in.end() && is_whole_number_past_safe_range(*given)) {
    return error_response(400, "Version d'enregistrement trop grande (2^53 − 1 au plus).");
  }
  const auto base_version = safe_count_member(in, "base_version");
  const bool forced = is_true(in, "force");

  std::int64_t new_version = 1;
  Json created = iso_utc_ms(now);
  if (const auto existing = state.tables.find(mutation.table, id)) {
    const std::int64_t current = stored_version(*existing);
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
    if (has_text_member(*existing, "cree_le")) created = (*existing)["cree_le"];
  }
  // Versions travel as JSON numbers: past 2^53 - 1 they would no longer compare exactly.
  if (new_version > kMaxSafeVersion) {
    return error_response(400, "Version d'enregistrement trop grande (2^53 − 1 au plus).");
  }
  record["version_enregistrement"] = new_version;
  record["op_uuid"] = mutation.op_uuid;
  record["cree_le"] = created;
  record["modifie_le"] = iso_utc_ms(now);
  record["est_formation"] = false;
  record["est_exemple"] = false;
  return record;
}

Response accept_upsert(LanServerState& state, const LanEnvironment& environment,
                       const Mutation& mutation, const Json& in, std::int64_t now,
                       StateWriting writing) {
  auto stamped = stamp_upsert(state, mutation, in, now);
  if (auto* refusal = std::get_if<Response>(&stamped)) return std::move(*refusal);
  Json& record = std::get<Json>(stamped);
  const std::string id = text_member(record, "id");
  Json pending = Json::object();
  pending["op_uuid"] = mutation.op_uuid;
  pending["type"] = "upsert";
  pending["table"] = mutation.table;
  pending["record"] = record;
  pending["utilisateur"] = mutation.acting;
  note_replaced(pending, state.tables.find(mutation.table, id));
  if (!record_accepted(state, environment, std::move(pending), writing)) return not_persisted();
  state.tables.upsert(mutation.table, id, record, state.revision);
  drop_tombstones(state, mutation.table, id);
  Json answer = accepted_answer(state);
  answer["record"] = std::move(record);
  return json_response(200, answer);
}

Response route_mutate(LanServerState& state, const LanEnvironment& environment,
                      const ApiRequest& request, const RequestBody& body, StateWriting writing) {
  const std::int64_t now = environment.now_ms();
  if (body.too_deep) {
    // The session is still checked first, so that a stranger learns nothing more.
    auto auth = authenticate(state, now, request.bearer_token);
    if (auto* failure = std::get_if<AuthFailure>(&auth)) {
      return error_response(401, failure->message);
    }
    return too_deep_response();
  }
  const Json& in = body.value;
  auto authorised = authorise_mutation(state, now, request, in);
  if (auto* refusal = std::get_if<Response>(&authorised)) return std::move(*refusal);
  const Mutation& mutation = std::get<Mutation>(authorised);
  if (already_applied(state, mutation.op_uuid)) return idempotent_answer(state);
  if (mutation.type == "delete") {
    return accept_delete(state, environment, mutation, in, now, writing);
  }
  if (mutation.type == "upsert") {
    return accept_upsert(state, environment, mutation, in, now, writing);
  }
  return error_response(400, "Type de mutation inconnu.");
}

Response route_logout(LanServerState& state, const LanEnvironment& environment,
                      const ApiRequest& request, StateWriting writing) {
  // A sign-out that ends nothing writes nothing; the revocation holds in memory even when it
  // cannot be written down.
  if (holds_live_session(state, request.bearer_token)) {
    const Json change = {{"revoquees", Json::array({sha256_hex(request.bearer_token)})}};
    const bool written = write_change(state, environment, change, writing);
    revoke_matching(state, request.bearer_token, false);
    if (!written) return not_persisted();
  }
  Json answer = Json::object();
  answer["ok"] = true;
  return json_response(200, answer);
}

// The two routes reserved to a session learn from the head alone whether the body is worth
// reading: a stranger's 4 MiB is never read nor parsed. A change needs a session whose role may
// write (whether it may delete is told by the body); a sign-out without a live session has nothing
// to end, and is answered as done without a write.
std::optional<Response> check_session_before_body(LanServerState& state, std::int64_t now,
                                                  std::string_view path,
                                                  std::string_view bearer_token) {
  if (path == "/api/wifi/logout") {
    if (holds_live_session(state, bearer_token)) return std::nullopt;
    return json_response(200, Json{{"ok", true}});
  }
  auto auth = authenticate(state, now, bearer_token);
  if (auto* failure = std::get_if<AuthFailure>(&auth)) return error_response(401, failure->message);
  if (auto refusal = role_refusal(role_or(std::get<Authenticated>(auth).account, "lecteur"), "")) {
    return std::move(*refusal);
  }
  return std::nullopt;
}

}  // namespace

RequestBody parse_request_body(std::string_view text) {
  RequestBody body;
  if (json_nesting_depth(text) > kMaxJsonDepth) {
    body.too_deep = true;
    return body;
  }
  Json parsed = Json::parse(text, nullptr, false);
  if (!parsed.is_discarded() && parsed.is_object()) body.value = std::move(parsed);
  return body;
}

Response json_response(int status, const Json& value) {
  return Response::text(status, kJsonType, dump_json(value));
}

Response error_response(int status, std::string_view message) {
  Json answer = Json::object();
  answer["ok"] = false;
  answer["erreur"] = std::string(message);
  return json_response(status, answer);
}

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

std::uint64_t body_limit(std::string_view method, std::string_view path) {
  if (method == "POST" && (path == "/api/wifi/login" || path == "/api/wifi/rejoindre")) {
    return kMaxUnauthenticatedBodyBytes;
  }
  return kMaxBodyBytes;
}

std::optional<Response> answer_before_body(WifiRuntime& runtime, std::string_view method,
                                           std::string_view path, std::string_view client_address,
                                           std::uint64_t content_length,
                                           std::string_view bearer_token) {
  const bool api = path.rfind("/api/", 0) == 0;
  const std::uint64_t limit = is_api_route(method, path) ? body_limit(method, path) : kMaxBodyBytes;
  if (content_length > limit) {
    if (!api) return Response::text(413, kTextType, "Payload Too Large");
    return too_large_response(limit);
  }
  if (method != "POST") return std::nullopt;
  if (path == "/api/wifi/mutate" || path == "/api/wifi/logout") {
    std::lock_guard lock(runtime.mutex);
    return check_session_before_body(runtime.state, runtime.environment.now_ms(), path,
                                     bearer_token);
  }
  const bool login = path == "/api/wifi/login";
  if (!login && path != "/api/wifi/rejoindre") return std::nullopt;
  std::lock_guard lock(runtime.mutex);
  const std::int64_t now = runtime.environment.now_ms();
  const ThrottleKey key =
      login ? sign_in_address_key(client_address) : join_address_key(client_address);
  if (auto wait = blocked_for(runtime.state, now, {key})) {
    return login ? sign_in_wait(*wait) : join_wait(*wait);
  }
  return std::nullopt;
}

Response route_api_locked(LanServerState& state, const LanEnvironment& environment,
                          const ApiRequest& request, const RequestBody& body,
                          StateWriting writing) {
  try {
    const auto& path = request.path;
    if (request.method == "GET") {
      if (path == "/api/wifi/info") return route_info(state);
      if (path == "/api/wifi/salt") return route_salt(state, request);
      if (path == "/api/wifi/snapshot") return route_snapshot(state, environment, request);
    } else if (request.method == "POST") {
      if (path == "/api/wifi/rejoindre") {
        return route_join(state, environment, request, body, writing);
      }
      if (path == "/api/wifi/login") return route_login(state, environment, request, body, writing);
      if (path == "/api/wifi/mutate") {
        return route_mutate(state, environment, request, body, writing);
      }
      if (path == "/api/wifi/logout") return route_logout(state, environment, request, writing);
    }
    return error_response(404, "Route inconnue.");
  } catch (const std::exception&) {
    return error_response(500, "Erreur interne du serveur Wi-Fi local.");
  }
}

Response handle_api_locked(LanServerState& state, const LanEnvironment& environment,
                           const ApiRequest& request) {
  Response response =
      route_api_locked(state, environment, request, parse_request_body(request.body));
  response.complete();
  return response;
}

Response handle_api(WifiRuntime& runtime, const ApiRequest& request) {
  const RequestBody body =
      request.method == "POST" ? parse_request_body(request.body) : RequestBody{};
  Response response;
  {
    // A request that may change what the file holds waits for the change being written before
    // it; reads never do.
    std::unique_lock disk(runtime.disk_mutex, std::defer_lock);
    if (request.method != "GET") disk.lock();
    std::unique_lock lock(runtime.mutex);
    response =
        route_api_locked(runtime.state, runtime.environment, request, body, StateWriting{&lock});
  }
  try {
    response.complete();
  } catch (const std::exception&) {
    return error_response(500, "Erreur interne du serveur Wi-Fi local.");
  }
  return response;
}

}  // namespace kavori
