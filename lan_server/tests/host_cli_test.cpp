// The six LAN commands through the real kavori-host-cli executable, with a phone-like client
// talking to the server it started.
#include <vector>

#include "cli_process.hpp"
#include "lan_test_support.hpp"

namespace kavori::testing {
namespace {

// kavori-host-cli with its standard input and output on pipes.
class HostCli {
 public:
  HostCli(const std::string& executable, const std::filesystem::path& data_root)
      : process_(executable, data_root) {}

  // One command, one answer line: {"ok":true,"result":...} or {"ok":false,"error":"..."}.
  nlohmann::json call(const std::string& cmd,
                      const nlohmann::json& args = nlohmann::json::object()) {
    const std::string line = nlohmann::json{{"cmd", cmd}, {"args", args}}.dump() + "\n";
    if (!process_.write(line)) return nullptr;
    return nlohmann::json::parse(process_.read_line(), nullptr, false);
  }

  // The result text of a successful command, parsed.
  nlohmann::json result(const std::string& cmd,
                        const nlohmann::json& args = nlohmann::json::object()) {
    const nlohmann::json answer = call(cmd, args);
    EXPECT_EQ(answer["ok"], true) << cmd << ": " << answer.dump();
    if (!answer.contains("result") || !answer["result"].is_string()) return nullptr;
    return nlohmann::json::parse(answer["result"].get<std::string>(), nullptr, false);
  }

  bool running() const { return process_.running(); }
  void kill_now() { process_.kill_now(); }

 private:
  CliProcess process_;
};

class HostCliTest : public LanServerTest {
 protected:
  void SetUp() override {
    LanServerTest::SetUp();
    const char* executable = std::getenv("KAVORI_HOST_CLI");
    if (executable == nullptr || !std::filesystem::exists(executable)) {
      GTEST_SKIP() << "KAVORI_HOST_CLI does not name the built kavori-host-cli";
    }
    cli_ = std::make_unique<HostCli>(executable, folder_);
    ASSERT_TRUE(cli_->running());
  }
  void TearDown() override {
    cli_.reset();
    LanServerTest::TearDown();
  }
  std::unique_ptr<HostCli> cli_;
};

TEST_F(HostCliTest, APhoneWorksAgainstTheServerStartedByTheCommands) {
  // Before any start: the initial values.
  EXPECT_EQ(
      cli_->call("etat_serveur_wifi").dump(),
      R"({"ok":true,"result":"{\"actif\":false,\"ip\":\"127.0.0.1\",\"port\":47820,\"url_base\":\"\",\"sessions\":[],\"revision\":1}"})");

  const nlohmann::json status =
      cli_->result("demarrer_serveur_wifi",
                   {{"port", free_port()}, {"snapshotJson", dump_json(sample_snapshot())}});
  ASSERT_EQ(status["actif"], true);
  port_ = status["port"].get<std::uint16_t>();
  EXPECT_EQ(status["url_base"],
            "http://" + status["ip"].get<std::string>() + ":" + std::to_string(port_));
  EXPECT_EQ(status["revision"], 2);
  // Started again: same port and address.
  EXPECT_EQ(cli_->result("demarrer_serveur_wifi", {{"port", 0}, {"snapshotJson", "{"}})["url_base"],
            status["url_base"]);

  // The phone opens the page, signs in, reads and writes.
  const HttpReply page = get("/rejoindre-equipe?invite=123456");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find(std::string(kHostMarker) + "</head>"), std::string::npos);
  const std::string token = sign_in("guichet");
  ASSERT_EQ(token.size(), 64u);
  EXPECT_EQ(get("/api/wifi/snapshot", token).json()["tables"]["entrees_parking"][0]["id"], "t1");
  const HttpReply written = mutate(token, Json{{"op_uuid", "cli-1"},
                                               {"type", "upsert"},
                                               {"table", "entrees_parking"},
                                               {"record", {{"id", "t2"}, {"plaque", "CLI-42"}}}});
  ASSERT_EQ(written.status, 200) << written.body;

  // The principal device pulls; until it acknowledges, the next pull hands the same over.
  nlohmann::json pulled = cli_->result("tirer_mutations_wifi");
  ASSERT_EQ(pulled["mutations"].size(), 1u);
  EXPECT_EQ(pulled["mutations"][0]["utilisateur"], "guichet");
  EXPECT_EQ(pulled["mutations"][0]["record"]["plaque"], "CLI-42");
  ASSERT_EQ(pulled["sessions"].size(), 1u);
  EXPECT_EQ(pulled["comptes_generation"], 0);
  EXPECT_EQ(pulled["invitations_generation"], 0);
  EXPECT_EQ(cli_->result("tirer_mutations_wifi")["mutations"], pulled["mutations"]);
  EXPECT_EQ(cli_->result("acquitter_mutations_wifi", {{"op_uuids", {"cli-1", "inconnu"}},
                                                      {"comptes_generation", 0},
                                                      {"invitations_generation", 0}})
                .dump(),
            R"({"ok":true,"restantes":0})");
  pulled = cli_->result("tirer_mutations_wifi");
  EXPECT_EQ(pulled["mutations"].size(), 0u);
  EXPECT_TRUE(pulled["comptes_maj"].is_null());
  EXPECT_TRUE(pulled["invitations_maj"].is_null());

  nlohmann::json published =
      cli_->result("maj_snapshot_wifi", {{"snapshotJson", dump_json(sample_snapshot())}});
  EXPECT_EQ(published["ok"], true);
  EXPECT_EQ(published["revision"], 4);
  for (const char* command : {"maj_snapshot_wifi", "maj_partielle_snapshot_wifi"}) {
    const std::string argument =
        command == std::string("maj_snapshot_wifi") ? "snapshotJson" : "changementsJson";
    const nlohmann::json refused = cli_->call(command, {{argument, "{"}});
    EXPECT_EQ(refused["ok"], false) << command;
    EXPECT_EQ(refused["error"].get<std::string>().rfind("Snapshot JSON invalide : ", 0), 0u);
  }
  EXPECT_EQ(cli_->result("etat_serveur_wifi")["revision"], 4);
  // One changed ticket, as the principal device sends it: the phone asking since revision 4 gets
  // that record alone.
  published = cli_->result(
      "maj_partielle_snapshot_wifi",
      {{"changementsJson", R"({"tables":{"entrees_parking":[{"id":"t1","plaque":"NEW-1"}]}})"}});
  EXPECT_EQ(published.dump(), R"({"ok":true,"revision":5})");
  const Json delta = get("/api/wifi/snapshot?depuis=4", token).json();
  EXPECT_EQ(delta["partiel"], true);
  EXPECT_EQ(delta["tables"].dump(), R"({"entrees_parking":[{"id":"t1","plaque":"NEW-1"}]})");

  // The owner revokes the phone from the status list.
  const std::string listed = cli_->result("etat_serveur_wifi")["sessions"][0]["token"];
  EXPECT_EQ(cli_->call("revoquer_session_wifi", {{"token", listed}}).dump(),
            R"({"ok":true,"result":null})");
  EXPECT_EQ(get("/api/wifi/snapshot", token).erreur(), "Session révoquée par le Propriétaire.");
  EXPECT_TRUE(std::filesystem::exists(state_file()));

  // Stop: the listener goes away, the state stays.
  EXPECT_EQ(cli_->call("arreter_serveur_wifi").dump(), R"({"ok":true,"result":null})");
  const nlohmann::json stopped = cli_->result("etat_serveur_wifi");
  EXPECT_EQ(stopped["actif"], false);
  EXPECT_EQ(stopped["url_base"], "");
  EXPECT_EQ(stopped["revision"], 5);
  bool closed = false;
  for (int i = 0; i < 100 && !closed; ++i) {
    closed = !connect_loopback(port_).valid();
    if (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(closed);
}

// A whole snapshot sent in pieces (the page's way for a large one) starts and publishes as the
// same text sent at once; a piece out of order or a sending this host does not hold changes
// nothing and is refused.
TEST_F(HostCliTest, ASnapshotSentInPiecesIsTheWholeText) {
  const std::string whole = dump_json(sample_snapshot());
  const auto send = [this, &whole](const std::string& sending, std::size_t cuts) {
    const std::size_t size = whole.size() / cuts + 1;
    for (std::size_t i = 0, at = 0; at < whole.size(); ++i, at += size) {
      const nlohmann::json answer =
          cli_->call("ajouter_au_snapshot_wifi",
                     {{"envoi", sending}, {"index", i}, {"morceau", whole.substr(at, size)}});
      ASSERT_EQ(answer.dump(), R"({"ok":true,"result":null})") << i;
    }
  };
  send("envoi-1", 7);
  const nlohmann::json status =
      cli_->result("demarrer_serveur_wifi_envoye", {{"port", free_port()}, {"envoi", "envoi-1"}});
  ASSERT_EQ(status["actif"], true);
  port_ = status["port"].get<std::uint16_t>();
  const std::string token = sign_in("guichet");
  EXPECT_EQ(get("/api/wifi/snapshot", token).json()["tables"]["entrees_parking"][0]["id"], "t1");

  send("envoi-2", 3);
  EXPECT_EQ(cli_->result("maj_snapshot_wifi_envoye", {{"envoi", "envoi-2"}}).dump(),
            R"({"ok":true,"revision":3})");
  // Taken once: the same sending cannot be published twice.
  const std::string unknown = "Envoi du snapshot introuvable : recommencez la publication.";
  EXPECT_EQ(cli_->call("maj_snapshot_wifi_envoye", {{"envoi", "envoi-2"}})["error"], unknown);

  // A missing piece ends the sending; a new sending drops an unfinished one.
  const std::string unexpected = "Envoi du snapshot interrompu : morceau inattendu.";
  const auto piece = [this](const char* sending, double index) {
    return cli_->call("ajouter_au_snapshot_wifi",
                      {{"envoi", sending}, {"index", index}, {"morceau", "{"}});
  };
  EXPECT_EQ(piece("envoi-3", 0)["ok"], true);
  EXPECT_EQ(piece("envoi-3", 2)["error"], unexpected);
  EXPECT_EQ(piece("envoi-3", 1)["error"], unexpected);
  EXPECT_EQ(piece("envoi-4", 0)["ok"], true);
  EXPECT_EQ(piece("envoi-5", 0)["ok"], true);
  EXPECT_EQ(piece("envoi-4", 1)["error"], unexpected);
  EXPECT_EQ(piece("envoi-5", 0.5)["error"], unexpected);
  EXPECT_EQ(cli_->call("maj_snapshot_wifi_envoye", {{"envoi", "envoi-5"}})["error"], unknown);
  // A broken whole text is refused as it would be at once, and the revision stays.
  EXPECT_EQ(piece("envoi-6", 0)["ok"], true);
  const nlohmann::json broken = cli_->call("maj_snapshot_wifi_envoye", {{"envoi", "envoi-6"}});
  EXPECT_EQ(broken["error"].get<std::string>().rfind("Snapshot JSON invalide : ", 0), 0u);
  EXPECT_EQ(cli_->result("etat_serveur_wifi")["revision"], 3);
}

// A JSON text inside a command's text argument is nested no deeper than the command itself may
// be: a deeper one (here 200 000 levels) would be copied recursively past the stack. Publications
// refuse it with a French message and change nothing; a start takes it as an unreadable snapshot
// and starts with the state it had. The host answers on after each.
TEST_F(HostCliTest, DeepTextInEveryTextArgumentIsRefused) {
  const std::size_t levels = 200000;
  const std::string deep =
      R"({"structure":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
  const std::string refusal = "Snapshot JSON invalide : texte imbriqué sur plus de 64 niveaux";
  const auto send_pieces = [this, &deep](const std::string& sending) {
    const std::size_t size = deep.size() / 3 + 1;
    for (std::size_t i = 0, at = 0; at < deep.size(); ++i, at += size) {
      ASSERT_EQ(cli_->call("ajouter_au_snapshot_wifi",
                           {{"envoi", sending}, {"index", i}, {"morceau", deep.substr(at, size)}})
                    .dump(),
                R"({"ok":true,"result":null})");
    }
  };

  // Starts, whole and in pieces: the server runs with the state it had.
  nlohmann::json status =
      cli_->result("demarrer_serveur_wifi", {{"port", free_port()}, {"snapshotJson", deep}});
  ASSERT_EQ(status["actif"], true);
  port_ = status["port"].get<std::uint16_t>();
  send_pieces("profond-0");
  status = cli_->result("demarrer_serveur_wifi_envoye", {{"port", 0}, {"envoi", "profond-0"}});
  EXPECT_EQ(status["actif"], true);
  const auto revision = status["revision"];

  struct Case {
    const char* command;
    nlohmann::json args;
  };
  send_pieces("profond-1");
  const std::vector<Case> publications = {
      {"maj_snapshot_wifi", {{"snapshotJson", deep}}},
      {"maj_partielle_snapshot_wifi", {{"changementsJson", deep}}},
      {"maj_snapshot_wifi_envoye", {{"envoi", "profond-1"}}},
  };
  for (const auto& c : publications) {
    const nlohmann::json answer = cli_->call(c.command, c.args);
    EXPECT_EQ(answer["ok"], false) << c.command;
    EXPECT_EQ(answer["error"], refusal) << c.command;
    EXPECT_EQ(cli_->result("etat_serveur_wifi")["revision"], revision) << c.command;
  }
  // Sixty-four levels, as a command may hold, still publish.
  const std::string deepest_allowed =
      R"({"structure":)" + std::string(63, '[') + std::string(63, ']') + "}";
  EXPECT_EQ(cli_->result("maj_snapshot_wifi", {{"snapshotJson", deepest_allowed}})["ok"], true);
}

TEST_F(HostCliTest, ArgumentsAreChecked) {
  const std::vector<std::pair<nlohmann::json, std::string>> bad_ports = {
      {-1, "port invalide"}, {70000, "port invalide"}, {1.5, "port invalide"}};
  for (const auto& [port, text] : bad_ports) {
    const nlohmann::json answer =
        cli_->call("demarrer_serveur_wifi", {{"port", port}, {"snapshotJson", "{}"}});
    EXPECT_EQ(answer["ok"], false) << port;
    EXPECT_NE(answer["error"].get<std::string>().find(text), std::string::npos) << answer.dump();
  }
  EXPECT_EQ(cli_->call("revoquer_session_wifi", {{"token", 5}})["ok"], false);
  EXPECT_EQ(cli_->result("etat_serveur_wifi")["actif"], false);
}

// A first access answered 200 used to live in memory only until the principal device's next
// pull: killed in between, the new PIN was refused and the used invitation code accepted again.
TEST_F(HostCliTest, AFirstAccessIsOnTheDiskBeforeItIsAnswered) {
  Json snapshot = sample_snapshot();
  snapshot["invitations"] = Json::array({Json{{"code", "482913"},
                                              {"collaborateur_id", "c-new"},
                                              {"identifiant", "nouveau"},
                                              {"statut", "active"}}});
  const auto start_host = [&] {
    const nlohmann::json status = cli_->result(
        "demarrer_serveur_wifi", {{"port", free_port()}, {"snapshotJson", dump_json(snapshot)}});
    port_ = status["port"].get<std::uint16_t>();
  };
  start_host();
  ASSERT_EQ(post("/api/wifi/rejoindre", Json{{"code", "482913"}}).status, 200);
  const Json first = {{"identifiant", "nouveau"},
                      {"pin_hash_hex", "pin-nouveau"},
                      {"mot_de_passe_hash_hex", "mdp-hash-nouveau"},
                      {"nouveau_sel_hex", "sel-2"},
                      {"nouveau_pin_hash_hex", "pin-2"},
                      {"nouveau_mdp_hash_hex", "mdp-2"},
                      {"code_invite", "482913"}};
  ASSERT_EQ(post("/api/wifi/login", first).status, 200);

  // Killed at once; the principal device starts sharing again with what it holds, which still
  // has the old PIN and the invitation unused.
  cli_->kill_now();
  cli_ = std::make_unique<HostCli>(std::getenv("KAVORI_HOST_CLI"), folder_);
  start_host();
  const HttpReply salt = get("/api/wifi/salt?identifiant=nouveau");
  EXPECT_EQ(salt.json()["sel_hex"], "sel-2");
  EXPECT_EQ(salt.json()["premier_acces"], false);
  const HttpReply again = post("/api/wifi/login", Json{{"identifiant", "nouveau"},
                                                       {"pin_hash_hex", "pin-2"},
                                                       {"mot_de_passe_hash_hex", "mdp-2"}});
  EXPECT_EQ(again.status, 200) << again.body;
  const HttpReply old_pin = post("/api/wifi/login", first);
  EXPECT_EQ(old_pin.status, 401);
  const HttpReply code = post_from("127.0.0.9", "/api/wifi/rejoindre", Json{{"code", "482913"}});
  EXPECT_EQ(code.status, 400);
  EXPECT_EQ(code.erreur(), "Cette invitation a déjà été utilisée.");
  // The principal device is handed both lists until it takes them in.
  const nlohmann::json pulled = cli_->result("tirer_mutations_wifi");
  EXPECT_TRUE(pulled["comptes_maj"].is_array());
  EXPECT_TRUE(pulled["invitations_maj"].is_array());
}

}  // namespace
}  // namespace kavori::testing
