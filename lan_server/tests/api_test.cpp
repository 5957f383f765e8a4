// Collaboration API over loopback: sign-in, sessions, snapshot, mutations and their refusals.
#include <vector>

#include "lan_test_support.hpp"

namespace kavori::testing {
namespace {

using ApiTest = LanServerTest;

// A mutation body of type upsert; it has no base_version, so the server treats the base as absent.
Json upsert(std::string op, std::string table, Json record) {
  return Json{{"op_uuid", op}, {"type", "upsert"}, {"table", table}, {"record", record}};
}

TEST_F(ApiTest, InfoShowsTheInitialValuesThenThePublishedOnes) {
  // The snapshot text "not json" still lets the server start, and the port it bound is read back
  // from the outcome's JSON text.
  const LanOutcome started = start_lan_server(*runtime_, free_port(), "not json", settings());
  ASSERT_TRUE(started.ok);
  port_ = Json::parse(started.text)["port"].get<std::uint16_t>();
  // Before any publication, info shows the initial values at revision 1. A publication replaces
  // the names and versions with the snapshot's and raises the revision to 2.
  EXPECT_EQ(
      get("/api/wifi/info").body,
      R"({"mode_principal":true,"app_nom":"KAVORI","app_version":"1.2.0","structure_nom":"Mon Entreprise","revision":1})");
  ASSERT_TRUE(publish_lan_snapshot(*runtime_, dump_json(sample_snapshot())).ok);
  EXPECT_EQ(
      get("/api/wifi/info").body,
      R"({"mode_principal":true,"app_nom":"KAVORI Morvane Pro","app_version":"1.0.1","structure_nom":"Parking du Port","revision":2})");
}

TEST_F(ApiTest, SaltAnswersPerAccount) {
  start();
  struct Case {
    std::string query;
    int status;
    std::string expected;
  };
  // The identifier is trimmed and matched without case, so " GERANT " finds gerant. With a
  // repeated parameter the first identifiant counts, so patron answers. A revoked account gives
  // 403; an unknown or missing identifier gives 404.
  const std::vector<Case> cases = {
      {"?identifiant=%20GERANT%20", 200,
       R"({"ok":true,"sel_hex":"sel-gerant","a_mot_de_passe":true,"premier_acces":false})"},
      {"?x=1&identifiant=patron&identifiant=gerant", 200,
       R"({"ok":true,"sel_hex":"sel-patron","a_mot_de_passe":false,"premier_acces":false})"},
      {"?identifiant=nouveau", 200,
       R"({"ok":true,"sel_hex":"sel-nouveau","a_mot_de_passe":true,"premier_acces":true})"},
      {"?identifiant=ancien", 403,
       R"({"ok":false,"erreur":"Ce compte a été révoqué par le Propriétaire."})"},
      {"?identifiant=personne", 404,
       R"({"ok":false,"erreur":"Identifiant collaborateur introuvable sur l'appareil maître."})"},
      {"", 404,
       R"({"ok":false,"erreur":"Identifiant collaborateur introuvable sur l'appareil maître."})"},
  };
  for (const auto& c : cases) {
    const HttpReply reply = get("/api/wifi/salt" + c.query);
    EXPECT_EQ(reply.status, c.status) << c.query;
    EXPECT_EQ(reply.body, c.expected) << c.query;
  }
}

TEST_F(ApiTest, JoinAnswersEveryInvitationState) {
  Json snapshot = sample_snapshot();
  const std::int64_t now = clock_->load();
  // One invitation per case: 111111 active through collaborateur_id, 222222 used, 333333 cancelled
  // and 444444 expired a millisecond ago. 555555 is bound to a missing account, 666666 to a
  // revoked one named in capitals, and 777777 to an account on its first access.
  snapshot["invitations"] = Json::array({
      Json{{"code", "111111"},
           {"collaborateur_id", "c-oper"},
           {"statut", "active"},
           {"expire_le_ms", now + 60000}},
      Json{{"code", "222222"}, {"identifiant", "gerant"}, {"statut", "consommee"}},
      Json{{"code", "333333"}, {"identifiant", "gerant"}, {"statut", "annulee"}},
      Json{{"code", "444444"},
           {"identifiant", "gerant"},
           {"statut", "active"},
           {"expire_le_ms", now - 1}},
      Json{{"code", "555555"}, {"collaborateur_id", "c-gone"}, {"statut", "active"}},
      Json{{"code", "666666"}, {"identifiant", "ANCIEN"}, {"statut", "active"}},
      Json{{"code", "777777"}, {"identifiant", "nouveau"}, {"statut", "active"}},
  });
  start(snapshot);
  struct Case {
    std::string code;
    int status;
    std::string erreur;
  };
  // One code unknown everywhere and three invitations in a used, cancelled or expired state; each
  // answer carries its own status and message.
  const std::vector<Case> cases = {
      {"000000", 404, "Code d'invitation introuvable sur l'appareil maître."},
      {"222222", 400, "Cette invitation a déjà été utilisée."},
      {"333333", 400, "Cette invitation a été annulée."},
      {"444444", 400,
       "Cette invitation de 15 minutes a expiré. Demandez-en une nouvelle au propriétaire."},
  };
  for (const auto& c : cases) {
    const HttpReply reply = post("/api/wifi/rejoindre", Json{{"code", c.code}});
    EXPECT_EQ(reply.status, c.status) << c.code;
    EXPECT_EQ(reply.erreur(), c.erreur) << c.code;
  }
  // Four failures so far, under the throttling threshold; a success clears them.
  HttpReply reply = post("/api/wifi/rejoindre", Json{{"code", " 111111 "}});
  ASSERT_EQ(reply.status, 200);
  // The code is trimmed, and collaborateur_id c-oper leads to the guichet account, whose salt and
  // role come back with it.
  EXPECT_EQ(
      reply.body,
      R"({"ok":true,"identifiant":"guichet","nom_complet":"Nom guichet","role":"operateur","premier_acces":false,"a_mot_de_passe":true,"sel_hex":"sel-guichet"})");
  // Not consumed: the code can be typed again.
  EXPECT_EQ(post("/api/wifi/rejoindre", Json{{"code", "111111"}}).status, 200);
  // An invitation for an account on its first access reports it in premier_acces.
  EXPECT_EQ(post("/api/wifi/rejoindre", Json{{"code", "777777"}}).json()["premier_acces"], true);
  reply = post("/api/wifi/rejoindre", Json{{"code", "555555"}});
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.erreur(), "Compte collaborateur associé introuvable.");
  // The identifiant ANCIEN is matched to the revoked account ancien without case.
  reply = post("/api/wifi/rejoindre", Json{{"code", "666666"}});
  EXPECT_EQ(reply.status, 403);
  EXPECT_EQ(reply.erreur(), "Ce compte collaborateur a été révoqué.");

  // The join reserved 111111 rather than consuming it, and typing 444444 recorded it as expired.
  // Both changes wait in invitations_maj for the principal device's pull.
  const Json pulled = Json::parse(pull_lan_mutations(*runtime_));
  ASSERT_TRUE(pulled["invitations_maj"].is_array());
  EXPECT_EQ(pulled["invitations_maj"][0]["statut"], "reservee");
  EXPECT_EQ(pulled["invitations_maj"][3]["statut"], "expiree");
}

TEST_F(ApiTest, SignInRefusals) {
  start();
  struct Case {
    Json body;
    int status;
    std::string erreur;
  };
  // A first access without the new PIN and password hashes, an unknown identifier, a revoked
  // account, a missing PIN, another account's PIN, and a wrong password after a right PIN.
  const std::vector<Case> cases = {
      {Json{{"identifiant", "nouveau"},
            {"pin_hash_hex", "pin-nouveau"},
            {"mot_de_passe_hash_hex", "mdp-hash-nouveau"},
            {"nouveau_sel_hex", "s"}},
       400,
       "Premier accès : vous devez définir votre nouveau mot de passe personnel (6+ caractères) "
       "et votre nouveau PIN à 6 chiffres."},
      {Json{{"identifiant", "inconnu"}}, 401, "Identifiant introuvable sur l'appareil maître."},
      {Json{{"identifiant", "ancien"}, {"pin_hash_hex", "pin-ancien"}}, 403,
       "Ce compte collaborateur a été révoqué par le Propriétaire."},
      {Json{{"identifiant", "gerant"}}, 401, "Code PIN incorrect."},
      {Json{{"identifiant", "guichet"}, {"pin_hash_hex", "pin-gerant"}}, 401,
       "Code PIN incorrect."},
      {Json{{"identifiant", "lecteur1"},
            {"pin_hash_hex", "pin-lecteur1"},
            {"mot_de_passe_hash_hex", "x"}},
       401, "Mot de passe incorrect."},
  };
  for (const auto& c : cases) {
    const HttpReply reply = post("/api/wifi/login", c.body);
    EXPECT_EQ(reply.status, c.status) << c.body.dump();
    EXPECT_EQ(reply.erreur(), c.erreur) << c.body.dump();
  }
  // No refusal opened a session.
  EXPECT_EQ(Json::parse(lan_status(*runtime_))["sessions"].size(), 0u);
}

TEST_F(ApiTest, SignInOpensASessionWithARandomToken) {
  start();
  // The identifier is trimmed and matched without case; the device label is 90 'e' followed by one
  // 'é'.
  const HttpReply reply =
      post("/api/wifi/login", Json{{"identifiant", " Patron "},
                                   {"pin_hash_hex", "pin-patron"},
                                   {"device_label", std::string(90, 'e') + "é"}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  const Json body = reply.json();
  const std::string token = body["token"];
  EXPECT_TRUE(is_lower_hex64(token));
  EXPECT_EQ(body["compte"], strip_test_secrets(sample_snapshot()["comptes"][0]));
  EXPECT_EQ(body["structure"]["nomOrganisme"], "Parking du Port");
  EXPECT_EQ(body["revision"], 2);

  // The status shows the SHA-256 of the token, never the token itself. It also shows the label cut
  // to its first 80 characters and an expiry 86 400 000 ms (24 hours) after the sign-in.
  const Json sessions = Json::parse(lan_status(*runtime_))["sessions"];
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0]["token"], sha256_hex(token));
  EXPECT_EQ(sessions[0]["compte_id"], "c-prop");
  EXPECT_EQ(sessions[0]["role"], "proprietaire");
  EXPECT_EQ(sessions[0]["device_label"], std::string(80, 'e'));
  EXPECT_EQ(sessions[0]["expire_le_ms"], clock_->load() + 86'400'000);
  // Two sign-ins of one account get different tokens.
  EXPECT_NE(sign_in("gerant"), sign_in("gerant"));
}

TEST_F(ApiTest, FirstAccessStoresTheNewHashesAndSurvivesAPublication) {
  start();
  // A first access: the old hashes prove the account, and the three nouveau_ fields replace them.
  const Json body = {{"identifiant", "nouveau"},
                     {"pin_hash_hex", "pin-nouveau"},
                     {"mot_de_passe_hash_hex", "mdp-hash-nouveau"},
                     {"nouveau_sel_hex", "sel2"},
                     {"nouveau_pin_hash_hex", "pin2"},
                     {"nouveau_mdp_hash_hex", "mdp2"}};
  const HttpReply reply = post("/api/wifi/login", body);
  ASSERT_EQ(reply.status, 200) << reply.body;
  // The account sent back leaves its first access and carries no PIN hash.
  EXPECT_EQ(reply.json()["compte"]["premier_acces"], false);
  EXPECT_FALSE(reply.json()["compte"].contains("pin_hash_hex"));
  // A publication built before the pull must not undo the change.
  ASSERT_TRUE(publish_lan_snapshot(*runtime_, dump_json(sample_snapshot())).ok);
  Json login = {
      {"identifiant", "nouveau"}, {"pin_hash_hex", "pin2"}, {"mot_de_passe_hash_hex", "mdp2"}};
  // After the publication of the old hashes, the new PIN and password still sign in.
  EXPECT_EQ(post("/api/wifi/login", login).status, 200);
  const Json pulled = Json::parse(pull_lan_mutations(*runtime_));
  // Index 6 of comptes_maj is nouveau, the account whose hashes changed.
  EXPECT_EQ(pulled["comptes_maj"][6]["pin_hash_hex"], "pin2");
  EXPECT_EQ(pulled["comptes_maj"][6]["sel_hex"], "sel2");
  // Handed over until the principal device acknowledges what it took in.
  EXPECT_EQ(Json::parse(pull_lan_mutations(*runtime_))["comptes_maj"], pulled["comptes_maj"]);
  // Acknowledging with the two generations read in the pull ends the hand-over; the empty list
  // acknowledges no mutation.
  ASSERT_TRUE(acknowledge_lan_mutations(*runtime_, {}, pulled["comptes_generation"].get<int>(),
                                        pulled["invitations_generation"].get<int>())
                  .ok);
  EXPECT_TRUE(Json::parse(pull_lan_mutations(*runtime_))["comptes_maj"].is_null());
}

TEST_F(ApiTest, AnInvitationCodeConsumesOnlyTheSignersOwnInvitations) {
  Json snapshot = sample_snapshot();
  // Two active invitations share one code: one for c-gest, one for guichet.
  snapshot["invitations"] = Json::array({
      Json{{"code", "123456"}, {"collaborateur_id", "c-gest"}, {"statut", "active"}},
      Json{{"code", "123456"}, {"identifiant", "guichet"}, {"statut", "active"}},
  });
  start(snapshot);
  Json body = {{"identifiant", "guichet"},
               {"pin_hash_hex", "pin-guichet"},
               {"mot_de_passe_hash_hex", "mdp-hash-guichet"},
               {"code_invite", "123456"}};
  ASSERT_EQ(post("/api/wifi/login", body).status, 200);
  // Signing in as guichet with code_invite consumed only guichet's invitation; the one for c-gest
  // stays active.
  const Json pulled = Json::parse(pull_lan_mutations(*runtime_));
  EXPECT_EQ(pulled["invitations_maj"][0]["statut"], "active");
  EXPECT_EQ(pulled["invitations_maj"][1]["statut"], "consommee");
}

TEST_F(ApiTest, SnapshotSendsTheTablesAndOnlyTheCallersAccount) {
  start();
  const std::string token = sign_in("gerant");
  // gerant's snapshot: the published tables, no tombstones, the caller's own account without its
  // salt, and no account or invitation lists.
  const HttpReply reply = get("/api/wifi/snapshot", token);
  ASSERT_EQ(reply.status, 200);
  const Json body = reply.json();
  EXPECT_EQ(body["ok"], true);
  EXPECT_EQ(body["revision"], 2);
  EXPECT_EQ(body["compte"]["identifiant"], "gerant");
  EXPECT_FALSE(body["compte"].contains("sel_hex"));
  EXPECT_EQ(nlohmann::json::parse(body["tables"].dump()),
            nlohmann::json::parse(sample_snapshot()["tables"].dump()));
  EXPECT_EQ(body["tombstones"], Json::array());
  EXPECT_FALSE(body.contains("comptes"));
  EXPECT_FALSE(body.contains("invitations"));
  // No sample PIN hash, recognised by its "pin-" prefix, appears anywhere in the raw body.
  EXPECT_EQ(reply.body.find("pin-"), std::string::npos);
}

TEST_F(ApiTest, SessionRefusals) {
  start();
  // idle never polls, old polls on, gone's account is removed by a publication, and closed is
  // logged out.
  const std::string idle = sign_in("gerant");
  const std::string old = sign_in("guichet");
  const std::string gone = sign_in("lecteur1");
  const std::string closed = sign_in("patron");
  EXPECT_EQ(post("/api/wifi/logout", Json::object(), closed).status, 200);

  // `old` keeps polling every 4 minutes for 24 hours; `idle` stays silent.
  for (int minutes = 0; minutes < 24 * 60; minutes += 4) {
    // 360 steps of 4 minutes make exactly 24 hours. A 4-minute gap stays under the 5-minute idle
    // limit, so only the 24-hour limit can end old.
    advance(4 * 60'000);
    // After 12 minutes, a publication drops lecteur1; it holds no tables and is still accepted.
    if (minutes == 8) {
      Json snapshot = sample_snapshot();
      snapshot["comptes"].erase(3);  // lecteur1 removed on the principal device
      snapshot.erase("tables");
      ASSERT_TRUE(publish_lan_snapshot(*runtime_, dump_json(snapshot)).ok);
    }
    // The last step is skipped, so old's last request comes 4 minutes before the 24 hours end.
    if (minutes + 4 < 24 * 60) ASSERT_EQ(get("/api/wifi/snapshot", old).status, 200) << minutes;
  }
  // The clock now stands 24 hours and 1 ms after the sign-ins, with no advance between them.
  advance(1);
  struct Case {
    std::string token;
    std::string erreur;
  };
  // The cases run in order: old first meets the 24-hour limit, which ends its session, so its next
  // request is answered as revoked.
  const std::vector<Case> cases = {
      {"", "Jeton de session manquant."},
      {std::string(64, 'a'), "Session inconnue ou expirée."},
      {closed, "Session révoquée par le Propriétaire."},
      {gone, "Session révoquée par le Propriétaire."},
      {old, "Session expirée (durée maximale de 24 heures atteinte)."},
      {old, "Session révoquée par le Propriétaire."},
      // Silent for a whole day: the 24-hour limit is tested before the idle time.
      {idle, "Session expirée (durée maximale de 24 heures atteinte)."},
      {std::string(64, 'b'), "Session inconnue ou expirée."},
  };
  // Both routes authenticate alike: every other case goes through mutate.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // Even indices read the snapshot and odd ones send a mutation.
    const HttpReply reply = i % 2 == 0
                                ? get("/api/wifi/snapshot", c.token)
                                : mutate(c.token, upsert("o", "caisse_parking", {{"id", "x"}}));
    EXPECT_EQ(reply.status, 401) << i;
    EXPECT_EQ(reply.erreur(), c.erreur) << i;
  }
}

TEST_F(ApiTest, IdleAndAccountChecksOfASession) {
  start();
  const std::string token = sign_in("gerant");
  // Exactly 300 000 ms of silence is still accepted. 301 000 ms more is past the idle limit, and
  // once refused for idling the session is gone.
  advance(300'000);
  EXPECT_EQ(get("/api/wifi/snapshot", token).status, 200);  // exactly 5 minutes is still fine
  advance(301'000);
  EXPECT_EQ(get("/api/wifi/snapshot", token).erreur(),
            "Session expirée après 5 minutes d'inactivité.");
  EXPECT_EQ(get("/api/wifi/snapshot", token).erreur(), "Session révoquée par le Propriétaire.");

  // Role changed on the principal device: effective at the next request, without a new sign-in.
  const std::string manager = sign_in("gerant");
  Json snapshot = sample_snapshot();
  // comptes[1] is gerant; the publication demotes it to lecteur while its session is open.
  snapshot["comptes"][1]["role"] = "lecteur";
  ASSERT_TRUE(publish_lan_snapshot(*runtime_, dump_json(snapshot)).ok);
  const HttpReply refused = mutate(manager, upsert("op-r", "caisse_parking", {{"id", "k1"}}));
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.erreur(), "Rôle Lecteur : accès strictement en lecture seule.");
  EXPECT_EQ(get("/api/wifi/snapshot", manager).json()["compte"]["role"], "lecteur");
}

TEST_F(ApiTest, APublicationRevokesTheSessionsOfADeactivatedAccount) {
  start();
  const std::string token = sign_in("guichet");
  const std::string other = sign_in("gerant");
  Json snapshot = sample_snapshot();
  // comptes[2] is guichet: deactivating it in a publication revokes its sessions, and gerant's
  // stays.
  snapshot["comptes"][2]["actif"] = false;
  ASSERT_TRUE(publish_lan_snapshot(*runtime_, dump_json(snapshot)).ok);
  EXPECT_EQ(get("/api/wifi/snapshot", token).erreur(), "Session révoquée par le Propriétaire.");
  EXPECT_EQ(get("/api/wifi/snapshot", other).status, 200);
  // The pull hands over only the sessions that remain, here gerant's one.
  const Json sessions = Json::parse(pull_lan_mutations(*runtime_))["sessions"];
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0]["identifiant"], "gerant");
}

TEST_F(ApiTest, VersionConflictsAndForcedWrites) {
  start();
  const std::string first = sign_in("gerant");
  const std::string second = sign_in("guichet");
  // t1 is published at version 3 with a creation date of its own.
  Json record = {{"id", "t1"}, {"plaque", "ZZ-1"}};
  Json m1 = upsert("op-1", "entrees_parking", record);
  // The base matches the stored version 3, so the record is stored at 4, its creation date is kept
  // and the revision goes from 2 to 3.
  m1["base_version"] = 3;
  HttpReply reply = mutate(first, m1);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.json()["record"]["version_enregistrement"], 4);
  EXPECT_EQ(reply.json()["record"]["cree_le"], "2026-01-01T08:00:00.000Z");
  EXPECT_EQ(reply.json()["revision"], 3);

  Json m2 = upsert("op-2", "entrees_parking", record);
  // The same base 3 is now stale against 4: the answer is 409 with the current record, and the
  // revision stays 3.
  m2["base_version"] = 3;
  reply = mutate(second, m2);
  ASSERT_EQ(reply.status, 409);
  EXPECT_EQ(reply.json()["conflit"], true);
  EXPECT_EQ(reply.json()["ok"], false);
  EXPECT_EQ(reply.erreur(), "Conflit de version : cette fiche a été modifiée ailleurs.");
  EXPECT_EQ(reply.json()["current"]["version_enregistrement"], 4);
  EXPECT_EQ(reply.json()["revision"], 3);

  // Forcing skips the check and stores 4 + 1.
  m2["force"] = true;
  reply = mutate(second, m2);
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.json()["record"]["version_enregistrement"], 5);

  Json m3 = upsert("op-3", "entrees_parking", record);
  // A base above the stored one is not a conflict, and the version follows it: base 7 stores 8.
  m3["base_version"] = 7;
  EXPECT_EQ(mutate(first, m3).json()["record"]["version_enregistrement"], 8);
}

TEST_F(ApiTest, BaseVersionThatIsNoNonNegativeIntegerCountsAsAbsent) {
  start();
  const std::string token = sign_in("gerant");
  // Six bases that are not non-negative integers; each upsert passes without a version check and
  // raises t1 by one.
  const std::vector<std::string> bases = {"-1", "2.5", "\"3\"", "null", "true", "[]"};
  int n = 0;
  for (const auto& base : bases) {
    // The body is built as raw text so that each base value reaches the server exactly as written.
    const std::string body =
        R"({"op_uuid":"b)" + std::to_string(n++) +
        R"(","type":"upsert","table":"entrees_parking","record":{"id":"t1"},"base_version":)" +
        base + "}";
    const HttpReply reply =
        raw_request(port_, request_text("POST", "/api/wifi/mutate", body, token));
    EXPECT_EQ(reply.status, 200) << base << " " << reply.body;
  }
  // The largest safe integer is a real base version, but the version after it cannot be stored:
  // read back as a JSON number it would no longer compare exactly, and conflicts would pass.
  const auto stored_version = [&] {
    return get("/api/wifi/snapshot", token)
        .json()["tables"]["entrees_parking"][0]["version_enregistrement"];
  };
  const Json before = stored_version();
  // 3 published, plus the six upserts above.
  EXPECT_EQ(before, 3 + 6);
  // 2^53 − 1 is a valid base, but the version after it would be 2^53.
  const std::string body =
      R"({"op_uuid":"b-max","type":"upsert","table":"entrees_parking","record":{"id":"t1"},"base_version":9007199254740991})";
  const HttpReply reply = raw_request(port_, request_text("POST", "/api/wifi/mutate", body, token));
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.erreur(), "Version d'enregistrement trop grande (2^53 − 1 au plus).");
  EXPECT_EQ(stored_version(), before) << "the last accepted version stays";
  EXPECT_EQ(mutate(token, upsert("b-max", "entrees_parking", {{"id", "t1"}})).status, 200)
      << "a refused operation was not recorded";
}

// A base past 2^53 - 1 is refused, not read as absent: absent, it would skip the version check
// and a stale edit would overwrite the stored record.
TEST_F(ApiTest, BaseVersionPastTheSafeRangeIsRefused) {
  start();
  const std::string token = sign_in("gerant");
  // All at or past 2^53. 1e300 and 9007199254740992.0 are not written as integers, yet they are
  // still refused as too large rather than read as absent.
  const std::vector<std::string> bases = {"9007199254740992", "18446744073709551615", "1e300",
                                          "9007199254740992.0"};
  int n = 0;
  for (const auto& base : bases) {
    const std::string body =
        R"({"op_uuid":"big)" + std::to_string(n++) +
        R"(","type":"upsert","table":"entrees_parking","record":{"id":"t1","plaque":"B"},"base_version":)" +
        base + "}";
    const HttpReply reply =
        raw_request(port_, request_text("POST", "/api/wifi/mutate", body, token));
    EXPECT_EQ(reply.status, 400) << base << " " << reply.body;
    EXPECT_EQ(reply.erreur(), "Version d'enregistrement trop grande (2^53 − 1 au plus).") << base;
  }
  // The published t1 keeps its plate and its version 3.
  const Json stored = get("/api/wifi/snapshot", token).json()["tables"]["entrees_parking"][0];
  EXPECT_EQ(stored["plaque"], "AB-123-CD") << "no refused edit reached the record";
  EXPECT_EQ(stored["version_enregistrement"], 3);
}

// A published version past 2^53 - 1 counts as the largest one, never as 1: stale edits still
// conflict, and nothing is stored above the bound.
TEST_F(ApiTest, AStoredVersionPastTheBoundCountsAsTheLargest) {
  Json snapshot = sample_snapshot();
  // 9007199254740993 is 2^53 + 1, and 1e300 is a floating value far past the bound.
  snapshot["tables"]["entrees_parking"][0]["version_enregistrement"] = 9007199254740993ULL;
  snapshot["tables"]["caisse_parking"] =
      Json::array({Json{{"id", "c1"}, {"version_enregistrement", 1e300}}});
  start(snapshot);
  const std::string token = sign_in("gerant");
  for (const char* table : {"entrees_parking", "caisse_parking"}) {
    const std::string id = std::string(table) == "entrees_parking" ? "t1" : "c1";
    Json stale = upsert(std::string("stale-") + table, table, {{"id", id}});
    // Base 3 lies below the largest version, so the stale edit conflicts.
    stale["base_version"] = 3;
    const HttpReply conflict = mutate(token, stale);
    EXPECT_EQ(conflict.status, 409) << table;
    Json forced = upsert(std::string("forced-") + table, table, {{"id", id}});
    // A forced write would store past the bound and is refused with 400.
    forced["force"] = true;
    EXPECT_EQ(mutate(token, forced).status, 400) << table;
  }
}

// 3 000 sign-ins of one account once left 3 000 "connected devices" and a state file of a
// megabyte rewritten at every request.
TEST_F(ApiTest, AnAccountKeepsItsTwentyNewestSessions) {
  start();
  std::vector<std::string> tokens;
  // 25 sign-ins of gerant, 1 ms apart, so each is newer than the one before.
  for (int i = 0; i < 25; ++i) {
    tokens.push_back(sign_in("gerant"));
    advance(1);
  }
  const std::string other = sign_in("guichet");
  const Json sessions = Json::parse(lan_status(*runtime_))["sessions"];
  // gerant's 20 newest sessions plus guichet's one.
  EXPECT_EQ(sessions.size(), 21u);
  for (int i = 0; i < 25; ++i) {
    const HttpReply reply = get("/api/wifi/snapshot", tokens[i]);
    // The five oldest tokens, 0 to 4, were pushed out.
    if (i < 5) {
      EXPECT_EQ(reply.erreur(), "Session révoquée par le Propriétaire.") << i;
    } else {
      EXPECT_EQ(reply.status, 200) << i;
    }
  }
  EXPECT_EQ(get("/api/wifi/snapshot", other).status, 200);
  // The sessions pushed out are revoked after a restart too, journal replayed.
  stop_lan_server(*runtime_);
  runtime_ = make_runtime();
  start();
  for (int i = 0; i < 25; ++i) {
    const HttpReply reply = get("/api/wifi/snapshot", tokens[i]);
    EXPECT_EQ(reply.status, i < 5 ? 401 : 200) << i;
  }
  // 200 more sign-ins of one account leave the state file under 120 000 bytes, since each account
  // keeps only 20 sessions.
  for (int i = 0; i < 200; ++i) sign_in("gerant");
  EXPECT_LT(std::filesystem::file_size(state_file()), 120'000u);
}

TEST_F(ApiTest, UpsertsAreStampedAndPending) {
  start();
  const std::string token = sign_in("guichet");
  // est_formation and est_exemple arrive set to true.
  Json record = {{"id", "new-1"}, {"plaque", "QQ"}, {"est_formation", true}, {"est_exemple", true}};
  Json m = upsert("op-a", "abonnements_parking", record);
  // Base 12 on a record that does not exist yet: the record still starts at version 1, and the
  // pull below names base 0.
  m["base_version"] = 12;
  const HttpReply reply = mutate(token, m);
  ASSERT_EQ(reply.status, 200);
  const Json stamped = reply.json()["record"];
  EXPECT_EQ(stamped["version_enregistrement"], 1);
  EXPECT_EQ(stamped["op_uuid"], "op-a");
  EXPECT_EQ(stamped["cree_le"], "2026-01-01T00:00:00.000Z");
  EXPECT_EQ(stamped["modifie_le"], "2026-01-01T00:00:00.000Z");
  // The server sets both flags to false, whatever the client sent.
  EXPECT_EQ(stamped["est_formation"], false);
  EXPECT_EQ(stamped["est_exemple"], false);
  EXPECT_EQ(stamped["plaque"], "QQ");

  // Replay: idempotent, nothing changes.
  const HttpReply replay = mutate(token, m);
  // The replay leaves the revision at 3, where the first upsert put it.
  EXPECT_EQ(replay.body, R"({"ok":true,"idempotent":true,"revision":3})");

  // A table missing from the published tables is created.
  Json snapshot = sample_snapshot();
  snapshot["tables"].erase("gardiens_rondes");
  ASSERT_TRUE(publish_lan_snapshot(*runtime_, dump_json(snapshot)).ok);
  ASSERT_EQ(mutate(token, upsert("op-b", "gardiens_rondes", {{"id", "g1"}})).status, 200);
  const Json tables = get("/api/wifi/snapshot", token).json()["tables"];
  EXPECT_EQ(tables["gardiens_rondes"].size(), 1u);
  // The pending upsert was re-applied on top of the newer publication.
  EXPECT_EQ(tables["abonnements_parking"][0]["id"], "new-1");

  // op-a and op-b are pending; each pull repeats them until they are acknowledged by op_uuid.
  const Json pulled = Json::parse(pull_lan_mutations(*runtime_));
  ASSERT_EQ(pulled["mutations"].size(), 2u);
  // The pending mutation carries the stamped record and the user's identifier, with base 0 because
  // no record was replaced.
  EXPECT_EQ(pulled["mutations"][0], Json({{"op_uuid", "op-a"},
                                          {"type", "upsert"},
                                          {"table", "abonnements_parking"},
                                          {"record", stamped},
                                          {"utilisateur", "guichet"},
                                          {"base_version", 0}}));
  EXPECT_EQ(Json::parse(pull_lan_mutations(*runtime_))["mutations"], pulled["mutations"]);
  ASSERT_TRUE(acknowledge_lan_mutations(*runtime_, {"op-a", "op-b"}, 0, 0).ok);
  EXPECT_EQ(Json::parse(pull_lan_mutations(*runtime_))["mutations"].size(), 0u);
}

TEST_F(ApiTest, DeletesWriteTombstones) {
  start();
  const std::string token = sign_in("gerant");
  // Read once first, so that a stale copy of the table would show below.
  ASSERT_EQ(get("/api/wifi/snapshot", token).json()["tables"]["entrees_parking"].size(), 1u);
  // Deleting t1 moves the revision to 3. Deleting an id that never existed still raises it, to 4,
  // and also leaves a tombstone.
  Json del = {{"op_uuid", "d1"}, {"type", "delete"}, {"table", "entrees_parking"}, {"id", "t1"}};
  HttpReply reply = mutate(token, del);
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"ok":true,"revision":3})");
  del["op_uuid"] = "d2";
  del["id"] = "absent";
  EXPECT_EQ(mutate(token, del).json()["revision"], 4);
  const Json snapshot = get("/api/wifi/snapshot", token).json();
  EXPECT_EQ(snapshot["tables"]["entrees_parking"].size(), 0u);
  // Two tombstones, one per delete; the first is dated and signed by gerant.
  ASSERT_EQ(snapshot["tombstones"].size(), 2u);
  EXPECT_EQ(snapshot["tombstones"][0], Json({{"table", "entrees_parking"},
                                             {"id", "t1"},
                                             {"deleted_at", "2026-01-01T00:00:00.000Z"},
                                             {"deleted_by", "gerant"}}));
  // An upsert brings the record back and lifts its tombstone.
  ASSERT_EQ(mutate(token, upsert("u1", "entrees_parking", {{"id", "t1"}})).status, 200);
  EXPECT_EQ(get("/api/wifi/snapshot", token).json()["tombstones"].size(), 1u);
  // The pending delete names the version it removed, 3.
  const Json pulled = Json::parse(pull_lan_mutations(*runtime_));
  EXPECT_EQ(pulled["mutations"][0], Json({{"op_uuid", "d1"},
                                          {"type", "delete"},
                                          {"table", "entrees_parking"},
                                          {"id", "t1"},
                                          {"utilisateur", "gerant"},
                                          {"base_version", 3}}));
}

// The principal device applies a change only over the record it replaced here: each pending
// mutation names that record by version and operation, a pending one included.
TEST_F(ApiTest, PendingMutationsNameTheRecordTheyReplaced) {
  start();
  const std::string token = sign_in("gerant");
  // Changes to t1, which is published at version 3: e1 stores version 4, then e2 stores 5.
  Json first = upsert("e1", "entrees_parking", {{"id", "t1"}, {"plaque", "EE-1"}});
  first["base_version"] = 3;
  ASSERT_EQ(mutate(token, first).status, 200);
  Json second = upsert("e2", "entrees_parking", {{"id", "t1"}, {"plaque", "EE-2"}});
  second["base_version"] = 4;
  ASSERT_EQ(mutate(token, second).status, 200);
  Json forced = upsert("e3", "entrees_parking", {{"id", "t1"}, {"plaque", "EE-3"}});
  // The forced write sends base 1, yet its pending mutation names 5, the version it replaced.
  forced["base_version"] = 1;
  forced["force"] = true;
  ASSERT_EQ(mutate(token, forced).status, 200);
  // The delete replaces version 6, which e3 wrote.
  const Json del = {
      {"op_uuid", "e4"}, {"type", "delete"}, {"table", "entrees_parking"}, {"id", "t1"}};
  ASSERT_EQ(mutate(token, del).status, 200);

  const Json pulled = Json::parse(pull_lan_mutations(*runtime_))["mutations"];
  ASSERT_EQ(pulled.size(), 4u);
  struct Expected {
    std::int64_t version;
    const char* op;
  };
  // The published t1 has no operation; each later change replaced the one before it.
  const std::vector<Expected> expected = {{3, nullptr}, {4, "e1"}, {5, "e2"}, {6, "e3"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pulled[i]["base_version"], expected[i].version);
    if (expected[i].op == nullptr) {
      EXPECT_FALSE(pulled[i].contains("base_op_uuid"));
    } else {
      EXPECT_EQ(pulled[i]["base_op_uuid"], expected[i].op);
    }
  }
}

TEST_F(ApiTest, MutationRefusals) {
  start();
  // One session per account: patron, gerant, guichet, lecteur1, and stagiaire, whose role the
  // server does not recognise.
  const std::map<std::string, std::string> tokens = {{"patron", sign_in("patron")},
                                                     {"gerant", sign_in("gerant")},
                                                     {"guichet", sign_in("guichet")},
                                                     {"lecteur1", sign_in("lecteur1")},
                                                     {"stagiaire", sign_in("stagiaire")}};
  struct Case {
    std::string who;
    std::string body;
    int status;
    std::string erreur;
  };
  // The same delete with op x1 is refused twice below and accepted afterwards, so a refusal
  // records nothing.
  const std::string del = R"({"op_uuid":"x1","type":"delete","table":"caisse_parking","id":"c1"})";
  // Read-only roles, an operator's delete, and bodies missing table or op_uuid or holding a
  // 129-character op_uuid. Then tables outside the five modules, an unknown type, a record that is
  // no object, an empty id, a delete without an id, and 70 nested arrays against a limit of 64.
  const std::vector<Case> cases = {
      {"lecteur1",
       R"({"op_uuid":"x","type":"upsert","table":"caisse_parking","record":{"id":"a"}})", 403,
       "Rôle Lecteur : accès strictement en lecture seule."},
      {"stagiaire",
       R"({"op_uuid":"x","type":"upsert","table":"caisse_parking","record":{"id":"a"}})", 403,
       "Rôle non reconnu : accès en lecture seule."},
      {"stagiaire", del, 403, "Rôle non reconnu : accès en lecture seule."},
      {"guichet", del, 403,
       "Rôle Opérateur : suppression réservée au Gestionnaire ou au Propriétaire."},
      {"gerant", "not json", 400, "Paramètres de mutation incomplets (table/op_uuid)."},
      {"gerant", R"({"type":"upsert","table":"caisse_parking"})", 400,
       "Paramètres de mutation incomplets (table/op_uuid)."},
      {"gerant",
       R"({"op_uuid":")" + std::string(129, 'u') +
           R"(","type":"upsert","table":"caisse_parking","record":{"id":"a"}})",
       400, "Paramètres de mutation incomplets (table/op_uuid)."},
      {"gerant",
       R"({"op_uuid":"x","type":"upsert","table":"comptes","record":{"id":"c-gest","role":"proprietaire"}})",
       400, "Table non autorisée : seules les fiches des cinq modules peuvent être modifiées."},
      {"patron", R"({"op_uuid":"x","type":"delete","table":"parametres","id":"structure"})", 400,
       "Table non autorisée : seules les fiches des cinq modules peuvent être modifiées."},
      {"gerant", R"({"op_uuid":"x","type":"patch","table":"caisse_parking"})", 400,
       "Type de mutation inconnu."},
      {"gerant", R"({"op_uuid":"x","type":"upsert","table":"caisse_parking","record":[1]})", 400,
       "Enregistrement manquant."},
      {"gerant", R"({"op_uuid":"x","type":"upsert","table":"caisse_parking","record":{"id":""}})",
       400, "Identifiant d'enregistrement manquant."},
      {"gerant", R"({"op_uuid":"x","type":"delete","table":"caisse_parking"})", 400,
       "Identifiant à supprimer manquant."},
      {"gerant", std::string(70, '[') + std::string(70, ']'), 400,
       "Requête JSON trop imbriquée (64 niveaux au plus)."},
  };
  for (const auto& c : cases) {
    const HttpReply reply =
        raw_request(port_, request_text("POST", "/api/wifi/mutate", c.body, tokens.at(c.who)));
    EXPECT_EQ(reply.status, c.status) << c.who << " " << c.body;
    EXPECT_EQ(reply.erreur(), c.erreur) << c.who << " " << c.body;
  }
  // No refusal raised the revision or left a pending mutation.
  EXPECT_EQ(Json::parse(lan_status(*runtime_))["revision"], 2);
  EXPECT_EQ(Json::parse(pull_lan_mutations(*runtime_))["mutations"].size(), 0u);
  // Allowed roles: deletes by the manager and the owner, writes by the operator.
  EXPECT_EQ(
      raw_request(port_, request_text("POST", "/api/wifi/mutate", del, tokens.at("gerant"))).status,
      200);
  EXPECT_EQ(
      mutate(tokens.at("patron"),
             Json::parse(R"({"op_uuid":"x2","type":"delete","table":"caisse_parking","id":"c"})"))
          .status,
      200);
  EXPECT_EQ(mutate(tokens.at("guichet"), upsert("x3", "tarifs_places", {{"id", "p"}})).status, 200);
}

TEST_F(ApiTest, AppliedOperationsAreBoundedToOneThousand) {
  start();
  const std::string token = sign_in("gerant");
  // 1001 operations with distinct op_uuids: even ones are upserts, odd ones are deletes.
  for (int i = 0; i < 1001; ++i) {
    const std::string op = "op-" + std::to_string(i);
    Json m =
        i % 2 == 0
            ? upsert(op, "caisse_parking", {{"id", "c" + std::to_string(i)}})
            : Json{{"op_uuid", op}, {"type", "delete"}, {"table", "caisse_parking"}, {"id", "z"}};
    ASSERT_EQ(mutate(token, m).status, 200) << i;
  }
  // The oldest operation was forgotten, so it applies again; the newest is still known.
  EXPECT_FALSE(mutate(token, upsert("op-0", "caisse_parking", {{"id", "c0"}}))
                   .json()
                   .contains("idempotent"));
  EXPECT_EQ(mutate(token, upsert("op-1000", "caisse_parking", {{"id", "c0"}})).json()["idempotent"],
            true);
  // The runtime's mutex is taken to read its state directly: after all of the above, 1000 op_uuids
  // remain.
  std::lock_guard lock(runtime_->mutex);
  EXPECT_EQ(runtime_->state.applied_op_uuids.size(), 1000u);
}

TEST_F(ApiTest, LogoutRevokesWhateverTheToken) {
  start();
  const std::string token = sign_in("gerant");
  // Logout without a token, or with an unknown one, still answers ok and revokes nothing.
  EXPECT_EQ(post("/api/wifi/logout", Json::object()).body, R"({"ok":true})");
  EXPECT_EQ(post("/api/wifi/logout", Json::object(), "inconnu").body, R"({"ok":true})");
  EXPECT_EQ(get("/api/wifi/snapshot", token).status, 200);
  EXPECT_EQ(post("/api/wifi/logout", Json::object(), token).body, R"({"ok":true})");
  EXPECT_EQ(get("/api/wifi/snapshot", token).erreur(), "Session révoquée par le Propriétaire.");
}

}  // namespace
}  // namespace kavori::testing
