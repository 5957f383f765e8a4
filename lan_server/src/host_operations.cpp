#include <type_traits>

#include "json_fields.hpp"
#include "kavori/lan/api.hpp"
#include "sessions.hpp"

namespace kavori {

namespace {

Json* find_account_by_id(LanServerState& state, std::string_view id) {
  for (auto& account : state.comptes) {
    if (account.is_object() && text_member(account, "id") == id) return &account;
  }
  return nullptr;
}

template <typename Snapshot>
void apply_members(LanServerState& state, Snapshot&& snapshot) {
  if (!snapshot.is_object()) return;
  const auto text = [&](std::string_view key, std::string& target) {
    const auto it = snapshot.find(key);
    if (it != snapshot.end() && it->is_string()) target = it->template get<std::string>();
  };
  text("app_nom", state.app_nom);
  text("app_version", state.app_version);
  text("identifiant_paquet", state.identifiant_paquet);
  if (auto it = snapshot.find("structure"); it != snapshot.end() && it->is_object()) {
    state.structure = *it;
  }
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
  if (auto it = snapshot.find("tables"); it != snapshot.end() && it->is_object()) {
    Json published;
    if constexpr (std::is_const_v<std::remove_reference_t<Snapshot>>) {
      published = *it;
    } else {
      published = std::move(*it);
    }
    PublishedTables tables = PublishedTables::from_published(std::move(published));
    for (const auto& mutation : state.pending_mutations) reapply_mutation(tables, mutation);
    state.tables = std::move(tables);
  }
  if (auto it = snapshot.find("tombstones"); it != snapshot.end() && it->is_array()) {
    state.tombstones = *it;
  }
  state.revision += 1;
}

}  // namespace

void apply_snapshot(LanServerState& state, const Json& snapshot) {
  apply_members(state, snapshot);
}

void apply_snapshot(LanServerState& state, Json&& snapshot) {
  apply_members(state, snapshot);
}

void reapply_mutation(PublishedTables& tables, const Json& mutation) {
  const std::string table = text_member(mutation, "table");
  const std::string type = text_member(mutation, "type");
  tables.ensure(table);
  if (type == "upsert" && mutation.contains("record") && mutation["record"].is_object()) {
    const Json& record = mutation["record"];
    tables.upsert(table, text_member(record, "id"), record);
  } else if (type == "delete") {
    tables.remove(table, text_member(mutation, "id"));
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
  status["url_base"] =
      running ? "http://" + state.ip + ":" + std::to_string(state.port) : std::string();
  status["sessions"] = active_sessions(state, now_ms);
  status["revision"] = state.revision;
  return status;
}

}  // namespace kavori
