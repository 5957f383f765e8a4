// The LAN server on loopback for the wrk benchmarks: publishes `--records N` records spread
// over the five module stores, opens one session, prints "port=" and "token=" lines, writes
// the /api/wifi/info body to `--info-file` and runs until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "kavori/lan/api.hpp"
#include "kavori/lan/control.hpp"

using namespace kavori;

namespace {

Json make_snapshot(long records) {
  static constexpr const char* kTables[] = {"entrees_parking", "abonnements_parking",
                                            "tarifs_places", "gardiens_rondes", "caisse_parking"};
  Json tables = Json::object();
  for (const char* table : kTables) tables[table] = Json::array();
  for (long i = 0; i < records; ++i) {
    const char* table = kTables[i % 5];
    Json record = Json::object();
    record["id"] = "rec-" + std::to_string(i);
    record["op_uuid"] = "op-" + std::to_string(i);
    record["version_enregistrement"] = 1 + i % 7;
    record["cree_le"] = "2026-03-14T08:15:30.123Z";
    record["modifie_le"] = "2026-03-14T09:45:10.456Z";
    record["est_exemple"] = false;
    record["est_formation"] = false;
    record["immatriculation"] = "AB-" + std::to_string(100 + i % 900) + "-CD";
    record["place"] = "P" + std::to_string(i % 350);
    record["statut"] = i % 3 == 0 ? "en_cours" : "termine";
    record["montant"] = static_cast<double>(i % 5000) / 10.0;
    record["observations"] = "Véhicule contrôlé à l'entrée, badge remis.";
    tables[table].push_back(std::move(record));
  }
  Json account = {
      {"id", "c-bench"},        {"identifiant", "bench"}, {"nom_complet", "Banc d'essai"},
      {"role", "gestionnaire"}, {"actif", true},          {"pin_hash_hex", "pin"}};
  Json snapshot = Json::object();
  snapshot["app_nom"] = "KAVORI Morvane Pro";
  snapshot["app_version"] = "1.0.1";
  snapshot["identifiant_paquet"] = "com.kavori.morvane";
  snapshot["structure"] = {{"nomOrganisme", "Parking du Port"}};
  snapshot["comptes"] = Json::array({account});
  snapshot["invitations"] = Json::array();
  snapshot["tables"] = std::move(tables);
  snapshot["tombstones"] = Json::array();
  return snapshot;
}

}  // namespace

int main(int argc, char** argv) {
  long records = 0;
  int port = 0;
  std::string info_file;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--records") == 0) records = std::atol(argv[i + 1]);
    if (std::strcmp(argv[i], "--port") == 0) port = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--info-file") == 0) info_file = argv[i + 1];
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  LanEnvironment environment = default_lan_environment();
  environment.data_root.reset();  // nothing persisted while benchmarking
  WifiRuntime runtime(std::move(environment));
  LanStartSettings settings;
  settings.probe_address = [] { return std::string("127.0.0.1"); };
  // Every benchmark client comes from 127.0.0.1, standing for many devices of the Wi-Fi.
  settings.server.max_connections_per_address = settings.server.max_connections;
  const LanOutcome started = start_lan_server(runtime, static_cast<std::uint16_t>(port),
                                              dump_json(make_snapshot(records)), settings);
  if (!started.ok) {
    std::fprintf(stderr, "%s\n", started.text.c_str());
    return 1;
  }
  const Response login = handle_api(
      runtime, ApiRequest{"POST", "/api/wifi/login", "", "", "127.0.0.1",
                          R"({"identifiant":"bench","pin_hash_hex":"pin","device_label":"wrk"})"});
  const Response info =
      handle_api(runtime, ApiRequest{"GET", "/api/wifi/info", "", "", "127.0.0.1", ""});
  if (!info_file.empty()) std::ofstream(info_file, std::ios::binary) << info.body_text();
  std::printf("port=%u\ntoken=%s\n",
              static_cast<unsigned>(Json::parse(started.text)["port"].get<int>()),
              Json::parse(login.body_text())["token"].get<std::string>().c_str());
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  stop_lan_server(runtime);
  return 0;
}
