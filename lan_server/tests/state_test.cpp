// Throttling, persisted state and the host-side control operations.
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "kavori/common/atomic_file.hpp"
#include "lan_test_support.hpp"

namespace kavori::testing {
namespace {

using StateTest = LanServerTest;

Json wrong_pin(std::string identifiant) {
  return Json{{"identifiant", identifiant}, {"pin_hash_hex", "faux"}};
}

Json good_login(std::string identifiant) {
  return Json{{"identifiant", identifiant},
              {"pin_hash_hex", "pin-" + identifiant},
              {"mot_de_passe_hash_hex", "mdp-hash-" + identifiant}};
}

TEST_F(StateTest, FailedSignInsAreThrottledWithADoublingDelay) {
  start();
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(post("/api/wifi/login", wrong_pin("gerant")).status, 401) << i;
  // Even the right credentials wait now.
  HttpReply reply = post("/api/wifi/login", good_login("gerant"));
  EXPECT_EQ(reply.status, 429);
  EXPECT_NE(reply.head.find("429 Too Many Requests"), std::string::npos);
  EXPECT_EQ(reply.erreur(),
            "Trop de tentatives de connexion échouées. Réessayez dans 30 secondes.");

  struct Step {
    std::int64_t wait_ms;
    std::string message;  // after one more failure
  };
  const std::vector<Step> steps = {
      {30'000, "Réessayez dans 1 minute."},    {60'000, "Réessayez dans 2 minutes."},
      {120'000, "Réessayez dans 4 minutes."},  {240'000, "Réessayez dans 8 minutes."},
      {480'000, "Réessayez dans 15 minutes."}, {900'000, "Réessayez dans 15 minutes."},
  };
  for (const auto& step : steps) {
    advance(step.wait_ms - 1);
    EXPECT_EQ(post("/api/wifi/login", wrong_pin("gerant")).status, 429);
    advance(1);
    EXPECT_EQ(post("/api/wifi/login", wrong_pin("gerant")).status, 401);
    reply = post("/api/wifi/login", wrong_pin("gerant"));
    EXPECT_EQ(reply.status, 429);
    EXPECT_NE(reply.erreur().find(step.message), std::string::npos) << reply.erreur();
  }
  // A success clears the counters.
  advance(900'000);
  EXPECT_EQ(post("/api/wifi/login", good_login("gerant")).status, 200);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(post("/api/wifi/login", wrong_pin("gerant")).status, 401);
  EXPECT_EQ(post("/api/wifi/login", good_login("gerant")).status, 200);
}

TEST_F(StateTest, ThrottlingCountsPerAddress) {
  start();
  // Five different identifiers from one address: the address is blocked for every account.
  for (const char* who : {"a", "b", "c", "d", "e"}) {
    EXPECT_EQ(post_from("127.0.0.2", "/api/wifi/login", wrong_pin(who)).status, 401);
  }
  EXPECT_EQ(post_from("127.0.0.2", "/api/wifi/login", good_login("guichet")).status, 429);
  EXPECT_EQ(post("/api/wifi/login", good_login("guichet")).status, 200);
}

// Another device on the Wi-Fi typing wrong PINs for a known identifier once locked its owner out,
// and the lock survived restarts.
TEST_F(StateTest, WrongPinsFromAnotherDeviceDoNotLockTheOwnerOut) {
  start();
  for (int i = 0; i < 6; ++i) post_from("127.0.0.2", "/api/wifi/login", wrong_pin("gerant"));
  EXPECT_EQ(post_from("127.0.0.2", "/api/wifi/login", good_login("gerant")).status, 429);
  EXPECT_EQ(post("/api/wifi/login", good_login("gerant")).status, 200);
  stop_lan_server(*runtime_);
  runtime_ = make_runtime();
  start();
  EXPECT_EQ(post("/api/wifi/login", good_login("gerant")).status, 200);
  EXPECT_EQ(post_from("127.0.0.2", "/api/wifi/login", good_login("gerant")).status, 429);
}

// A sign-in sent as a phone's browser sends it, with its device cookie when it holds one.
HttpReply login_from(std::uint16_t port, const char* from, const Json& body,
                     const std::string& cookie) {
  const std::string text = dump_json(body);
  std::string request = "POST /api/wifi/login HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!cookie.empty()) request += "Cookie: theme=sombre; kavori_appareil=" + cookie + "\r\n";
  request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(text.size()) +
             "\r\n\r\n" + text;
  return raw_request(port, request, from);
}

// 100 failures from 20 addresses held an identifier for everyone; a success did not reset the
// count, and afterwards any typo blocked it again. The identifier's wait is short, a success
// clears it, and a phone that signed in before proves it with its device cookie and is never held
// by it.
TEST_F(StateTest, AFloodFromManyDevicesNeverKeepsTheRightfulUserOut) {
  start();
  const HttpReply first = login_from(port_, "127.0.0.50", good_login("gerant"), "");
  ASSERT_EQ(first.status, 200);
  const std::string set_cookie =
      first.headers.count("set-cookie") ? first.headers.at("set-cookie") : "";
  ASSERT_EQ(set_cookie.rfind("kavori_appareil=", 0), 0u) << set_cookie;
  EXPECT_NE(set_cookie.find("; Path=/api/wifi/; Max-Age=31536000; HttpOnly; SameSite=Strict"),
            std::string::npos);
  const std::string cookie = set_cookie.substr(16, set_cookie.find(';') - 16);
  const HttpReply other = login_from(port_, "127.0.0.70", good_login("guichet"), "");
  const std::string other_cookie =
      other.headers.at("set-cookie").substr(16, other.headers.at("set-cookie").find(';') - 16);

  // Each flood from devices of its own: those of an earlier one are still held by their address.
  const auto flood = [&](int network) {
    for (int device = 0; device < 25; ++device) {
      const std::string from =
          "127.0." + std::to_string(network) + "." + std::to_string(device + 1);
      for (int i = 0; i < 5; ++i) login_from(port_, from.c_str(), wrong_pin("gerant"), "");
    }
  };
  flood(2);
  struct Step {
    const char* from;
    Json body;
    std::string cookie;
    int status;
    std::string erreur;
  };
  const std::string wait = "Trop de tentatives de connexion échouées. Réessayez dans 30 secondes.";
  const std::vector<Step> steps = {
      // A phone that never signed in waits, briefly.
      {"127.0.0.60", good_login("gerant"), "", 429, wait},
      // Neither another identifier's cookie nor a made-up one proves anything.
      {"127.0.0.60", good_login("gerant"), other_cookie, 429, wait},
      {"127.0.0.60", good_login("gerant"), std::string(32, 'a') + "." + std::string(64, 'b'), 429,
       wait},
      // The rightful phone gets in.
      {"127.0.0.50", good_login("gerant"), cookie, 200, ""},
      // One typo from another phone is a plain refusal: the success cleared the count.
      {"127.0.0.61", wrong_pin("gerant"), "", 401, "Code PIN incorrect."},
      {"127.0.0.50", good_login("gerant"), cookie, 200, ""},
      {"127.0.0.62", good_login("gerant"), "", 200, ""},
  };
  for (const auto& step : steps) {
    const HttpReply reply = login_from(port_, step.from, step.body, step.cookie);
    EXPECT_EQ(reply.status, step.status) << step.from << " " << step.cookie;
    EXPECT_EQ(reply.erreur(), step.erreur) << step.from << " " << step.cookie;
  }
  // Flooded again, a person retrying on a new phone gets in within a minute; the owner's own
  // phone meanwhile never waits, nor after a restart.
  flood(3);
  EXPECT_EQ(login_from(port_, "127.0.0.63", good_login("gerant"), "").status, 429);
  runtime_ = make_runtime();
  start();
  EXPECT_EQ(login_from(port_, "127.0.0.50", good_login("gerant"), cookie).status, 200);
  flood(4);
  advance(30'000);
  EXPECT_EQ(login_from(port_, "127.0.0.63", good_login("gerant"), "").status, 200);
  // Only that identifier waited.
  EXPECT_EQ(login_from(port_, "127.0.0.64", good_login("guichet"), "").status, 200);
}

TEST_F(StateTest, InvitationCodesCannotBeWalked) {
  start();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(post("/api/wifi/rejoindre", Json{{"code", std::to_string(100000 + i)}}).status, 404);
  }
  const HttpReply reply = post("/api/wifi/rejoindre", Json{{"code", "100005"}});
  EXPECT_EQ(reply.status, 429);
  EXPECT_EQ(reply.erreur(), "Trop de codes d'invitation erronés. Réessayez dans 30 secondes.");
  // Sign-ins from the same address are counted apart.
  EXPECT_EQ(post("/api/wifi/login", good_login("gerant")).status, 200);
  advance(30'000);
  EXPECT_EQ(post("/api/wifi/rejoindre", Json{{"code", "100005"}}).status, 404);
}

TEST_F(StateTest, ThrottlingSurvivesARestart) {
  start();
  for (int i = 0; i < 5; ++i) post("/api/wifi/login", wrong_pin("gerant"));
  stop_lan_server(*runtime_);
  runtime_ = make_runtime();
  start();
  EXPECT_EQ(post("/api/wifi/login", good_login("gerant")).status, 429);
  advance(30'000);
  EXPECT_EQ(post("/api/wifi/login", good_login("gerant")).status, 200);
}

TEST_F(StateTest, TheFileIsPrivateAndHoldsNoBearerToken) {
  start();
  const std::string token = sign_in("gerant");
  ASSERT_TRUE(std::filesystem::exists(state_file()));
#ifndef _WIN32
  // On Windows the file is private by the rights of the user's LocalAppData folder.
  struct stat info {};
  ASSERT_EQ(::stat(state_file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
  ASSERT_EQ(::stat(state_file().parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700);
#endif
  // The session went to the journal beside the file, as its digest.
  const auto journal = state_file().parent_path() / "wifi_journal.jsonl";
#ifndef _WIN32
  ASSERT_EQ(::stat(journal.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
#endif
  const std::string journal_text = *read_text_file(journal);
  EXPECT_EQ(journal_text.find(token), std::string::npos);
  EXPECT_NE(journal_text.find(sha256_hex(token)), std::string::npos);
  // Compacted at the next start, the file holds it.
  runtime_ = make_runtime();
  start();
  const std::string text = *read_text_file(state_file());
  EXPECT_EQ(text.find(token), std::string::npos);
  const Json content = Json::parse(text);
  EXPECT_EQ(content["sessions"][0]["token_sha256"], sha256_hex(token));
  EXPECT_FALSE(content["sessions"][0].contains("token"));
  EXPECT_EQ(content["revision"], 3);
  // No temporary file is left behind: the file and its journal.
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(state_file().parent_path())) {
    files.insert(entry.path().filename().string());
  }
  EXPECT_EQ(files, (std::set<std::string>{"wifi_journal.jsonl", "wifi_state.json"}));
}

TEST_F(StateTest, APlainTokenOfAnOlderFileIsHashedOnLoad) {
  const std::string plain(64, 'c');
  const std::int64_t now = clock_->load();
  Json session = {
      {"token", plain},     {"compte_id", "c-gest"},       {"identifiant", "gerant"},
      {"nom_complet", "G"}, {"role", "gestionnaire"},      {"device_label", "T"},
      {"cree_le_ms", now},  {"derniere_activite_ms", now}, {"expire_le_ms", now + 1000000},
      {"revoquee", false}};
  Json revoked = session;
  revoked["token"] = std::string(64, 'd');
  revoked["revoquee"] = true;
  Json inactive = session;
  inactive["token"] = std::string(64, 'e');
  inactive["compte_id"] = "c-off";
  Json old = {{"sessions", {session, revoked, inactive}},
              {"applied_op_uuids", {"op-old", 5}},
              {"revision", 40}};
  ASSERT_TRUE(write_state_text(old.dump()));
  start();
  EXPECT_EQ(get("/api/wifi/snapshot", plain).status, 200);
  EXPECT_EQ(get("/api/wifi/snapshot", std::string(64, 'd')).erreur(),
            "Session inconnue ou expirée.");
  EXPECT_EQ(get("/api/wifi/snapshot", std::string(64, 'e')).erreur(),
            "Ce compte a été révoqué par le Propriétaire.");
  const Json status = Json::parse(lan_status(*runtime_));
  // The start's snapshot raised 1 to 2; the file's 40 may have been handed out by an earlier
  // run, so this run goes on past it.
  EXPECT_EQ(status["revision"], 41);
  const std::string token = sign_in("gerant");
  EXPECT_EQ(read_text_file(state_file())->find(plain), std::string::npos);
  EXPECT_EQ(
      mutate(
          token,
          Json{{"op_uuid", "op-old"}, {"type", "delete"}, {"table", "caisse_parking"}, {"id", "x"}})
          .json()["idempotent"],
      true);
}

TEST_F(StateTest, AcceptedChangesSurviveARestart) {
  start();
  const std::string token = sign_in("gerant");
  ASSERT_EQ(mutate(token, Json{{"op_uuid", "keep-1"},
                               {"type", "upsert"},
                               {"table", "caisse_parking"},
                               {"record", {{"id", "k1"}, {"montant", 12}}}})
                .status,
            200);
  ASSERT_EQ(mutate(token, Json{{"op_uuid", "keep-2"},
                               {"type", "delete"},
                               {"table", "entrees_parking"},
                               {"id", "t1"}})
                .status,
            200);
  // The host process ends before the principal device pulled.
  stop_lan_server(*runtime_);
  runtime_ = make_runtime();
  start();
  const Json pulled = Json::parse(pull_lan_mutations(*runtime_));
  ASSERT_EQ(pulled["mutations"].size(), 2u);
  EXPECT_EQ(pulled["mutations"][0]["record"]["id"], "k1");
  EXPECT_EQ(pulled["mutations"][1]["id"], "t1");
  EXPECT_GE(pulled["revision"].get<int>(), 4);
  // Secondary devices saw them all along, on top of the fresh publication.
  const Json tables = get("/api/wifi/snapshot", token).json()["tables"];
  EXPECT_EQ(tables["caisse_parking"].size(), 1u);
  EXPECT_EQ(tables["entrees_parking"].size(), 0u);
  // Once acknowledged they are gone from the file too.
  ASSERT_TRUE(acknowledge_lan_mutations(*runtime_, {"keep-1", "keep-2"}, 0, 0).ok);
  runtime_ = make_runtime();
  start();
  EXPECT_EQ(Json::parse(pull_lan_mutations(*runtime_))["mutations"].size(), 0u);
}

// With the state folder unwritable, changes answered 200 were lost at the next start of sharing,
// and their retries applied again as new.
TEST_F(StateTest, NothingIsAcknowledgedThatTheFileDoesNotHold) {
  start();
  const std::string token = sign_in("gerant");
  const Json kept = {{"op_uuid", "w0"},
                     {"type", "upsert"},
                     {"table", "caisse_parking"},
                     {"record", {{"id", "k0"}, {"montant", 5}}}};
  ASSERT_EQ(mutate(token, kept).status, 200);
  const Json revision_before = Json::parse(lan_status(*runtime_))["revision"];

  // The folder becomes a file: nothing can be written there any more.
  const auto state_folder = folder_ / "KAVORI" / "com.kavori.morvane";
  std::filesystem::rename(state_folder, folder_ / "ailleurs");
  std::ofstream(state_folder) << "a file where the folder should be";
  const Json upsert = {{"op_uuid", "w1"},
                       {"type", "upsert"},
                       {"table", "caisse_parking"},
                       {"record", {{"id", "k1"}, {"montant", 12}}}};
  const Json remove = {
      {"op_uuid", "w2"}, {"type", "delete"}, {"table", "entrees_parking"}, {"id", "t1"}};
  for (const Json& mutation : {upsert, remove}) {
    const HttpReply reply = mutate(token, mutation);
    EXPECT_EQ(reply.status, 503) << mutation;
    EXPECT_EQ(reply.erreur(), "Enregistrement impossible sur l'appareil maître.");
  }
  const HttpReply signed_in =
      post("/api/wifi/login", Json{{"identifiant", "guichet"},
                                   {"pin_hash_hex", "pin-guichet"},
                                   {"mot_de_passe_hash_hex", "mdp-hash-guichet"}});
  EXPECT_EQ(signed_in.status, 503);
  EXPECT_FALSE(signed_in.json().contains("token"));
  // Memory matches what the file holds: no change, no revision, nothing pending but w0.
  EXPECT_EQ(Json::parse(lan_status(*runtime_))["revision"], revision_before);
  const Json tables = get("/api/wifi/snapshot", token).json()["tables"];
  EXPECT_EQ(tables["caisse_parking"].size(), 1u);
  EXPECT_EQ(tables["entrees_parking"].size(), 1u);
  EXPECT_EQ(Json::parse(lan_status(*runtime_))["sessions"].size(), 1u);

  // Sharing restarts once the folder is back: w0 is still pending, and the retries apply.
  std::filesystem::remove(state_folder);
  std::filesystem::rename(folder_ / "ailleurs", state_folder);
  stop_lan_server(*runtime_);
  start();
  EXPECT_EQ(mutate(token, kept).json()["idempotent"], true);
  for (const Json& mutation : {upsert, remove}) {
    const HttpReply reply = mutate(token, mutation);
    EXPECT_EQ(reply.status, 200) << mutation;
    EXPECT_FALSE(reply.json().contains("idempotent")) << mutation;
  }
  const Json pulled = Json::parse(pull_lan_mutations(*runtime_));
  ASSERT_EQ(pulled["mutations"].size(), 3u);
  EXPECT_EQ(pulled["mutations"][0]["op_uuid"], "w0");
  EXPECT_EQ(pulled["mutations"][1]["op_uuid"], "w1");
  EXPECT_EQ(pulled["mutations"][2]["op_uuid"], "w2");
}

// A start merges the file into memory: what memory knows is never replaced by an older file.
TEST_F(StateTest, AStartMergesTheFileWithMemory) {
  start();
  const std::string token = sign_in("gerant");
  ASSERT_EQ(mutate(token, Json{{"op_uuid", "m1"},
                               {"type", "upsert"},
                               {"table", "caisse_parking"},
                               {"record", {{"id", "k1"}}}})
                .status,
            200);
  // An older file, as a previous run left it, with one pending change of its own.
  Json older = Json::object();
  older["sessions"] = Json::array();
  older["applied_op_uuids"] = Json::array({"f1"});
  older["revision"] = 1;
  older["mutations_en_attente"] = Json::array({Json{{"op_uuid", "f1"},
                                                    {"type", "upsert"},
                                                    {"table", "caisse_parking"},
                                                    {"record", {{"id", "f"}}},
                                                    {"utilisateur", "gerant"}}});
  ASSERT_TRUE(write_state_text(dump_json(older)));
  stop_lan_server(*runtime_);
  start();
  EXPECT_EQ(get("/api/wifi/snapshot", token).status, 200) << "the session stays";
  for (const char* op : {"m1", "f1"}) {
    EXPECT_EQ(mutate(token, Json{{"op_uuid", op},
                                 {"type", "upsert"},
                                 {"table", "caisse_parking"},
                                 {"record", {{"id", "x"}}}})
                  .json()["idempotent"],
              true)
        << op;
  }
  const Json pulled = Json::parse(pull_lan_mutations(*runtime_));
  ASSERT_EQ(pulled["mutations"].size(), 2u);
  EXPECT_EQ(pulled["mutations"][0]["op_uuid"], "f1");
  EXPECT_EQ(pulled["mutations"][1]["op_uuid"], "m1");
  // Acknowledged changes do not come back from the file at the next start.
  ASSERT_TRUE(acknowledge_lan_mutations(*runtime_, {"f1", "m1"}, 0, 0).ok);
  ASSERT_TRUE(write_state_text(dump_json(older)));
  stop_lan_server(*runtime_);
  start();
  EXPECT_EQ(Json::parse(pull_lan_mutations(*runtime_))["mutations"].size(), 0u);
}

std::filesystem::path journal_file(const std::filesystem::path& state) {
  return state.parent_path() / "wifi_journal.jsonl";
}

Json ticket_change(const std::string& op, const std::string& id) {
  return Json{{"op_uuid", op},
              {"type", "upsert"},
              {"table", "caisse_parking"},
              {"record", {{"id", id}, {"montant", 5}, {"note", std::string(3000, 'n')}}}};
}

// Every save rewrote the whole file, its cost growing with what it held. A change is one line
// appended to the journal: the file is left as it is, and a crash in the middle of an append
// leaves a torn last line that the next start ignores.
TEST_F(StateTest, AChangeIsOneLineOfTheJournalAndATornLastLineIsIgnored) {
  start();
  const std::string token = sign_in("gerant");
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(mutate(token, ticket_change("j" + std::to_string(i), "k" + std::to_string(i))).status,
              200);
  }
  const std::string file_before = *read_text_file(state_file());
  const std::string journal_before = *read_text_file(journal_file(state_file()));
  ASSERT_EQ(mutate(token, ticket_change("j3", "k3")).status, 200);
  EXPECT_EQ(*read_text_file(state_file()), file_before);
  const std::string journal_after = *read_text_file(journal_file(state_file()));
  ASSERT_EQ(journal_after.compare(0, journal_before.size(), journal_before), 0);
  const std::string line = journal_after.substr(journal_before.size());
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  EXPECT_EQ(Json::parse(line)["mutation"]["op_uuid"], "j3");

  // The process dies in the middle of the next append.
  {
    std::ofstream torn(journal_file(state_file()), std::ios::app | std::ios::binary);
    torn << line.substr(0, line.size() / 2);
  }
  runtime_ = make_runtime();
  start();
  const Json pulled = Json::parse(pull_lan_mutations(*runtime_));
  ASSERT_EQ(pulled["mutations"].size(), 4u);
  EXPECT_EQ(pulled["mutations"][3]["op_uuid"], "j3");
  // Compacted at the start: the torn line is gone, and changes go on being kept.
  EXPECT_NE(read_text_file(state_file())->find("\"j3\""), std::string::npos);
  ASSERT_EQ(mutate(token, ticket_change("j4", "k4")).status, 200);
  runtime_ = make_runtime();
  start();
  EXPECT_EQ(Json::parse(pull_lan_mutations(*runtime_))["mutations"].size(), 5u);
  EXPECT_EQ(mutate(token, ticket_change("j4", "k4")).json()["idempotent"], true);
}

// A journal the state file already holds (a crash between the two writes of a compaction) is
// not replayed: its changes would count twice.
TEST_F(StateTest, AJournalTheFileHoldsAlreadyIsNotReplayed) {
  start();
  const std::string token = sign_in("gerant");
  ASSERT_EQ(mutate(token, ticket_change("d1", "k1")).status, 200);
  const std::string journal = *read_text_file(journal_file(state_file()));
  ASSERT_EQ(acknowledge_lan_mutations(*runtime_, {"d1"}, 0, 0).ok, true);
  runtime_ = make_runtime();
  start();  // compacts: the file now holds d1 acknowledged, and names a newer journal
  ASSERT_FALSE(write_file_atomically(journal_file(state_file()), journal).has_value());
  runtime_ = make_runtime();
  start();
  EXPECT_EQ(Json::parse(pull_lan_mutations(*runtime_))["mutations"].size(), 0u);
}

// A publication answered ok with `wifi_state.json` unwritable; after a restart its revision was
// handed out again with other data, and a phone polling since it kept the old data for good.
TEST_F(StateTest, ARevisionIsNeverHandedOutTwiceAcrossRuns) {
  start();
  const std::string token = sign_in("gerant");
  const LanOutcome first = publish_lan_snapshot(*runtime_, dump_json(sample_snapshot()));
  ASSERT_TRUE(first.ok) << first.text;
  const std::uint64_t told = Json::parse(first.text)["revision"].get<std::uint64_t>();

  const auto state_folder = state_file().parent_path();
  std::filesystem::rename(state_folder, folder_ / "ailleurs");
  std::ofstream(state_folder) << "a file where the folder should be";
  Json changed = sample_snapshot();
  changed["structure"]["nomOrganisme"] = "Autre nom";
  for (const LanOutcome& refused :
       {publish_lan_snapshot(*runtime_, dump_json(changed)),
        publish_lan_changes(*runtime_, R"({"structure":{"nomOrganisme":"Autre nom"}})")}) {
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.text, "Enregistrement impossible sur l'appareil maître.");
  }
  EXPECT_EQ(Json::parse(lan_status(*runtime_))["revision"], told);
  EXPECT_EQ(get("/api/wifi/info").json()["structure_nom"], "Parking du Port");
  // Nor does sharing start again while the revision cannot be written down.
  stop_lan_server(*runtime_);
  runtime_ = make_runtime();
  const LanOutcome blocked =
      start_lan_server(*runtime_, free_port(), dump_json(changed), settings());
  EXPECT_FALSE(blocked.ok);
  EXPECT_EQ(blocked.text, "Enregistrement impossible sur l'appareil maître.");

  std::filesystem::remove(state_folder);
  std::filesystem::rename(folder_ / "ailleurs", state_folder);
  runtime_ = make_runtime();
  start(changed);
  const std::uint64_t now = Json::parse(lan_status(*runtime_))["revision"].get<std::uint64_t>();
  EXPECT_GT(now, told);
  // A phone that last saw the revision told gets everything again.
  const std::string phone = sign_in("guichet");
  const Json answer = get("/api/wifi/snapshot?depuis=" + std::to_string(told), phone).json();
  EXPECT_FALSE(answer.contains("partiel"));
  EXPECT_EQ(answer["structure"]["nomOrganisme"], "Autre nom");
}

// Sign-outs without a live session rewrote and flushed the file under the lock, 958 flushes for
// 469 requests, while reads waited on that lock.
TEST_F(StateTest, SignOutsWithoutASessionWriteNothing) {
  Json older = Json::object();
  older["mutations_en_attente"] = Json::array();
  for (int i = 0; i < 500; ++i) {
    Json pending = ticket_change("p" + std::to_string(i), "r" + std::to_string(i));
    pending["utilisateur"] = "gerant";
    older["mutations_en_attente"].push_back(pending);
  }
  ASSERT_TRUE(write_state_text(dump_json(older)));
  start();
  const std::string token = sign_in("gerant");
  const std::string file_before = *read_text_file(state_file());
  const std::string journal_before = *read_text_file(journal_file(state_file()));
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    for (int i = 0; !stop.load(); ++i) {
      const std::string bogus = i % 2 == 0 ? std::string() : random_lower_hex(32);
      raw_request(port_, request_text("POST", "/api/wifi/logout", "{}", bogus), "127.0.0.2");
    }
  });
  const double median = median_info_ms(port_, 40);
  stop = true;
  flood.join();
  EXPECT_EQ(*read_text_file(state_file()), file_before);
  EXPECT_EQ(*read_text_file(journal_file(state_file())), journal_before);
  // A loose bound for a loaded machine: the fault took 312 ms.
  EXPECT_LT(median, 100.0) << "median of /api/wifi/info in ms";
  // A sign-out that ends a session writes that down.
  EXPECT_EQ(post("/api/wifi/logout", Json::object(), token).body, R"({"ok":true})");
  EXPECT_NE(*read_text_file(journal_file(state_file())), journal_before);
}

TEST_F(StateTest, ACorruptFileIsIgnored) {
  ASSERT_TRUE(write_state_text("{\"sessions\": ["));
  start();
  EXPECT_EQ(Json::parse(lan_status(*runtime_))["revision"], 2);
  EXPECT_EQ(sign_in("gerant").size(), 64u);
}

TEST_F(StateTest, StatusBeforeAnyStartShowsTheInitialValues) {
  EXPECT_EQ(
      lan_status(*runtime_),
      R"({"actif":false,"ip":"127.0.0.1","port":47820,"url_base":"","sessions":[],"revision":1})");
}

TEST_F(StateTest, HostOperations) {
  start();
  const std::uint16_t first_port = port_;
  // A second start keeps the socket and port.
  const LanOutcome again = start_lan_server(*runtime_, 0, "{", settings());
  ASSERT_TRUE(again.ok);
  const Json status = Json::parse(again.text);
  EXPECT_EQ(status["port"], first_port);
  EXPECT_EQ(status["url_base"], "http://192.0.2.10:" + std::to_string(first_port));
  EXPECT_EQ(status["actif"], true);

  // An invalid snapshot is refused and changes nothing.
  const LanOutcome bad = publish_lan_snapshot(*runtime_, "{");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.text.rfind("Snapshot JSON invalide : ", 0), 0u) << bad.text;
  EXPECT_GT(bad.text.size(), std::string("Snapshot JSON invalide : ").size());
  EXPECT_EQ(Json::parse(lan_status(*runtime_))["revision"], 2);
  EXPECT_EQ(publish_lan_snapshot(*runtime_, "{}").text, R"({"ok":true,"revision":3})");

  // A pull without traffic.
  EXPECT_EQ(pull_lan_mutations(*runtime_),
            R"({"mutations":[],"comptes_maj":null,"invitations_maj":null,"sessions":[],)"
            R"("revision":3,"comptes_generation":0,"invitations_generation":0})");

  // Revoking an unknown token writes nothing; revoking by the digest the status shows writes
  // the revocation down.
  const std::string token = sign_in("gerant");
  const std::string digest = Json::parse(lan_status(*runtime_))["sessions"][0]["token"];
  const auto journal = state_file().parent_path() / "wifi_journal.jsonl";
  std::filesystem::remove(journal);
  EXPECT_EQ(revoke_lan_session(*runtime_, "inconnu"), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(journal));
  EXPECT_EQ(get("/api/wifi/snapshot", token).status, 200);
  EXPECT_EQ(revoke_lan_session(*runtime_, digest), std::nullopt);
  EXPECT_NE(read_text_file(journal).value_or("").find(digest), std::string::npos);
  EXPECT_EQ(get("/api/wifi/snapshot", token).erreur(), "Session révoquée par le Propriétaire.");
  EXPECT_EQ(Json::parse(lan_status(*runtime_))["sessions"].size(), 0u);
  const std::string other = sign_in("guichet");
  revoke_lan_session(*runtime_, other);
  EXPECT_EQ(get("/api/wifi/snapshot", other).erreur(), "Session révoquée par le Propriétaire.");
}

#ifndef _WIN32
// Runs in a child process: with no descriptor left, neither the port search nor the
// system-chosen port can bind.
[[noreturn]] void open_listener_without_descriptors() {
  rlimit limit{};
  limit.rlim_cur = 3;
  limit.rlim_max = 3;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  const auto opened = open_listener(0);
  const auto* error = std::get_if<std::string>(&opened);
  std::fprintf(stderr, "%s\n", error != nullptr ? error->c_str() : "bound");
  std::exit(error != nullptr ? 0 : 1);
}

#endif

TEST(OpenListener, FailsWithTheSystemsText) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no per-process limit on sockets to lower (setrlimit) for the "
                  "binding to fail.";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      open_listener_without_descriptors(), ::testing::ExitedWithCode(0),
      "Impossible d'ouvrir le port Wi-Fi local : Trop de fichiers ouverts par l'application");
#endif
}

}  // namespace
}  // namespace kavori::testing

namespace kavori::testing {
namespace {

TEST(StateLocation, FollowsLocalAppDataThenTheXdgStateFolder) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no XDG folders: LOCALAPPDATA, then the shell's LocalAppData "
                  "folder (tested with the common folders).";
#else
  struct Case {
    const char* localappdata;
    const char* xdg_state_home;
    const char* home;
    std::string expected_root;
  };
  const std::vector<Case> cases = {
      {"/l", "/x", "/h", "/l"},
      {nullptr, "/x", "/h", "/x"},
      {"", "", "/h", "/h/.local/state"},
      {nullptr, nullptr, nullptr, ""},
  };
  const auto keep = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  const auto saved_local = keep("LOCALAPPDATA");
  const auto saved_xdg = keep("XDG_STATE_HOME");
  const auto saved_home = keep("HOME");
  const auto put = [](const char* name, const char* value) {
    if (value == nullptr) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value, 1);
    }
  };
  for (const auto& c : cases) {
    put("LOCALAPPDATA", c.localappdata);
    put("XDG_STATE_HOME", c.xdg_state_home);
    put("HOME", c.home);
    const LanEnvironment environment = default_lan_environment();
    EXPECT_EQ(environment.data_root.value_or("").string(), c.expected_root);
  }
  put("LOCALAPPDATA", saved_local ? saved_local->c_str() : nullptr);
  put("XDG_STATE_HOME", saved_xdg ? saved_xdg->c_str() : nullptr);
  put("HOME", saved_home ? saved_home->c_str() : nullptr);
#endif
}

TEST(StateLocation, TheFolderIsTheSanitisedPackageIdentifier) {
  LanServerState state;
  LanEnvironment environment;
  environment.data_root = "/d";
  const std::vector<std::pair<std::string, std::string>> names = {
      {"com.kavori.morvane", "/d/KAVORI/com.kavori.morvane/wifi_state.json"},
      {" ..é/../x.. ", "/d/KAVORI/com.kavori.app/wifi_state.json"},
      {"Mon Parking (été)", "/d/KAVORI/Mon Parking __t__/wifi_state.json"},
      {"", "/d/KAVORI/com.kavori.app/wifi_state.json"},
  };
  for (const auto& [id, path] : names) {
    state.identifiant_paquet = id;
    EXPECT_EQ(state_file_path(state, environment)->generic_string(), path) << id;
  }
  environment.data_root.reset();
  EXPECT_FALSE(state_file_path(state, environment).has_value());
}

}  // namespace
}  // namespace kavori::testing
