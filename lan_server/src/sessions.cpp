/*
 * Keeps the account sessions held in LanServerState, each stored under the SHA-256 digest of its
 * bearer token rather than the token itself. authenticate finds a session by the digest of a
 * presented token, marks it revoked when it has expired, gone idle or belongs to an inactive
 * account, and otherwise refreshes its last activity. new_session_record builds a record, and
 * add_session appends it, revokes the oldest open sessions of the same account past
 * kSessionsPerAccount, then drops finished records past kSessionRecordLimit.
 * sessions_pushed_out_by predicts those revocations through the same helper, so it has to run
 * before add_session with the same now.
 */
#include "sessions.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "json_fields.hpp"
#include "kavori/lan/api.hpp"
#include "kavori/lan/text.hpp"

namespace kavori {
namespace {

// Revoked and expired session records kept before the oldest are forgotten.
constexpr std::size_t kSessionRecordLimit = 1000;

// A missing last activity counts as idle for the whole of now, and a last activity ahead of now (a
// clock moved back) counts as 0; last 1000 and now 4000 give 3000.
std::int64_t idle_time(const Json& session, std::int64_t now) {
  const auto last = ms_member(session, "derniere_activite_ms");
  if (!last) return now;
  return *last > now ? 0 : now - *last;
}

// A missing expiry is read as 0, so such a record counts as finished; idleness is not considered
// here.
bool finished(const Json& session, std::int64_t now) {
  return is_true(session, "revoquee") || ms_member(session, "expire_le_ms").value_or(0) <= now;
}

Json* find_account_by_id(LanServerState& state, std::string_view id) {
  for (auto& account : state.comptes) {
    if (account.is_object() && text_member(account, "id") == id) return &account;
  }
  return nullptr;
}

// Each account keeps its most recent open sessions; older ones are revoked, so that repeated
// sign-ins cannot grow the list (and the file written at every change) without bound. The
// indexes of those beyond the cap, oldest first, once `incoming` more are added.
std::vector<std::size_t> sessions_over_cap(const LanServerState& state,
                                           const std::string& account_id, std::int64_t now,
                                           std::size_t incoming) {
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < state.sessions.size(); ++i) {
    const Json& session = state.sessions[i];
    if (!finished(session, now) && text_member(session, "compte_id") == account_id) {
      open.push_back(i);
    }
  }
  if (open.size() + incoming <= kSessionsPerAccount) return {};
  // Missing creation times sort as 0, that is oldest, and stable_sort keeps list order among equal
  // times.
  std::stable_sort(open.begin(), open.end(), [&](std::size_t a, std::size_t b) {
    return ms_member(state.sessions[a], "cree_le_ms").value_or(0) <
           ms_member(state.sessions[b], "cree_le_ms").value_or(0);
  });
  // The subtraction cannot wrap because the check above passed; the min only bites when incoming
  // alone exceeds the cap, e.g. 2 open, 5 incoming, cap 3 asks for 4 and keeps 2.
  open.resize(std::min(open.size(), open.size() + incoming - kSessionsPerAccount));
  return open;
}

void prune_sessions(LanServerState& state, std::int64_t now) {
  if (state.sessions.size() <= kSessionRecordLimit) return;
  Json kept = Json::array();
  // Only finished records are dropped, earliest in the list first, so open sessions stay even when
  // the list remains over the limit.
  std::size_t surplus = state.sessions.size() - kSessionRecordLimit;
  for (auto& session : state.sessions) {
    if (surplus > 0 && finished(session, now)) {
      --surplus;
      continue;
    }
    kept.push_back(std::move(session));
  }
  state.sessions = std::move(kept);
}

}  // namespace

bool session_active(const Json& session, std::int64_t now) {
  if (is_true(session, "revoquee")) return false;
  const auto expiry = ms_member(session, "expire_le_ms");
  if (!expiry || *expiry <= now) return false;
  // Unlike authenticate, a missing expiry or one equal to now makes the session inactive here; an
  // idle time of exactly kSessionIdleMs still counts as active.
  return idle_time(session, now) <= kSessionIdleMs;
}

std::variant<Authenticated, AuthFailure> authenticate(LanServerState& state, std::int64_t now,
                                                      std::string_view token) {
  if (token.empty()) return AuthFailure{"Jeton de session manquant."};
  const std::string digest = sha256_hex(token);
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < state.sessions.size(); ++i) {
    // Every record is compared in full so that the time taken says nothing about the tokens.
    const bool same = secrets_equal(text_member(state.sessions[i], "token"), digest);
    // Only the first matching record is used.
    if (same && !found) found = i;
  }
  if (!found) return AuthFailure{"Session inconnue ou expirée."};
  Json& session = state.sessions[*found];
  if (is_true(session, "revoquee")) return AuthFailure{"Session révoquée par le Propriétaire."};
  // An expiry equal to now still passes here.
  if (ms_member(session, "expire_le_ms").value_or(0) < now) {
    session["revoquee"] = true;
    return AuthFailure{"Session expirée (durée maximale de 24 heures atteinte)."};
  }
  if (idle_time(session, now) > kSessionIdleMs) {
    session["revoquee"] = true;
    return AuthFailure{"Session expirée après 5 minutes d'inactivité."};
  }
  Json* account = find_account_by_id(state, text_member(session, "compte_id"));
  // An account that no longer exists fails without revoking the session, unlike an inactive one.
  if (account == nullptr) return AuthFailure{"Compte collaborateur introuvable."};
  if (!is_true(*account, "actif")) {
    session["revoquee"] = true;
    return AuthFailure{"Ce compte a été révoqué par le Propriétaire."};
  }
  // Activity is refreshed only once every check has passed.
  session["derniere_activite_ms"] = now;
  return Authenticated{*found, *account};
}

Json new_session_record(const Json& account, std::string_view token, std::string device_label,
                        std::int64_t now) {
  Json session = Json::object();
  session["token"] = sha256_hex(token);
  session["compte_id"] = text_member(account, "id");
  session["identifiant"] = text_member(account, "identifiant");
  session["nom_complet"] = text_member(account, "nom_complet");
  session["role"] =
      has_text_member(account, "role") ? text_member(account, "role") : std::string("operateur");
  session["device_label"] = std::move(device_label);
  session["cree_le_ms"] = now;
  session["derniere_activite_ms"] = now;
  session["expire_le_ms"] = now + kSessionLifetimeMs;
  session["revoquee"] = false;
  return session;
}

Json sessions_pushed_out_by(const LanServerState& state, const Json& session, std::int64_t now) {
  Json digests = Json::array();
  // One incoming slot because the new session is not in the list yet.
  for (const std::size_t i : sessions_over_cap(state, text_member(session, "compte_id"), now, 1)) {
    digests.push_back(text_member(state.sessions[i], "token"));
  }
  return digests;
}

void add_session(LanServerState& state, Json session, std::int64_t now) {
  const std::string account_id = text_member(session, "compte_id");
  state.sessions.push_back(std::move(session));
  // No incoming slot: the new session is already appended, and as the newest, or last among equal
  // creation times, it is never among those revoked.
  for (const std::size_t i : sessions_over_cap(state, account_id, now, 0)) {
    state.sessions[i]["revoquee"] = true;
  }
  prune_sessions(state, now);
}

bool revoke_matching(LanServerState& state, std::string_view digest_or_token, bool accept_digest) {
  if (digest_or_token.empty()) return false;
  const std::string digest = sha256_hex(digest_or_token);
  bool changed = false;
  for (auto& session : state.sessions) {
    const std::string stored = text_member(session, "token");
    // With accept_digest the argument may itself be a stored digest; a match on the argument's own
    // digest is always accepted.
    const bool by_digest = accept_digest && secrets_equal(stored, digest_or_token);
    const bool by_token = secrets_equal(stored, digest);
    if (!by_digest && !by_token) continue;
    // True only if some matching session was not revoked before this call.
    changed = changed || !is_true(session, "revoquee");
    session["revoquee"] = true;
  }
  return changed;
}

Json sessions_revoked_by(const LanServerState& state, std::string_view digest_or_token) {
  Json digests = Json::array();
  if (digest_or_token.empty()) return digests;
  const std::string digest = sha256_hex(digest_or_token);
  for (const auto& session : state.sessions) {
    const std::string stored = text_member(session, "token");
    // A digest match is accepted here whatever accept_digest a later revoke_matching call uses.
    const bool same = secrets_equal(stored, digest_or_token) || secrets_equal(stored, digest);
    if (same && !is_true(session, "revoquee")) digests.push_back(stored);
  }
  return digests;
}

bool holds_live_session(const LanServerState& state, std::string_view token) {
  if (token.empty()) return false;
  const std::string digest = sha256_hex(token);
  bool found = false;
  for (const auto& session : state.sessions) {
    // Every record is compared in full so that the time taken says nothing about the tokens.
    const bool same = secrets_equal(text_member(session, "token"), digest);
    found = found || (same && !is_true(session, "revoquee"));
  }
  return found;
}

}  // namespace kavori
