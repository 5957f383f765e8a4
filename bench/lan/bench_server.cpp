// The LAN server on loopback for the wrk benchmarks: publishes `--records N` records spread
// over the five module stores, opens one session, prints "port=" and "token=" lines, writes
// the /api/wifi/info body to `--info-file` and runs until SIGINT or SIGTERM. SIGUSR1 publishes the
// same records again, as the principal device does after a reload, and prints "republished";
// SIGUSR2 publishes them with every record changed (as after a restored backup), and prints
// "changed". Snapshots go as the page sends them, in pieces of about 1 MiB (`--piece-bytes`).
// `--data-folder DIR` keeps the state there as the host does (nothing is kept otherwise).
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kavori/lan/api.hpp"
#include "kavori/lan/control.hpp"

using namespace kavori;

namespace {

// The publication's text as the page hands it over, written one record at a time so that the
// benchmark itself never holds the whole document parsed (the server's peak memory is measured
// against the text): in pieces of `piece_bytes`, cut wherever that size falls (a record, a
// character), or whole when `piece_bytes` is 0. `edition` changes every record's `modifie_le`: 0
// is the first publication's.
std::vector<std::string> make_snapshot(long records, int edition, std::size_t piece_bytes) {
  static constexpr const char* kTables[] = {"entrees_parking", "abonnements_parking",
                                            "tarifs_places", "gardiens_rondes", "caisse_parking"};
  Json account = {
      {"id", "c-bench"},        {"identifiant", "bench"}, {"nom_complet", "Banc d'essai"},
      {"role", "gestionnaire"}, {"actif", true},          {"pin_hash_hex", "pin"}};
  Json head = Json::object();
  head["app_nom"] = "KAVORI Morvane Pro";
  head["app_version"] = "1.0.1";
  head["identifiant_paquet"] = "com.kavori.morvane";
  head["structure"] = {{"nomOrganisme", "Parking du Port"}};
  head["comptes"] = Json::array({account});
  head["invitations"] = Json::array();
  head["tombstones"] = Json::array();
  std::vector<std::string> pieces;
  // Reserved beyond need so that growing it never holds two copies: the peak memory measured
  // must be the server's, and reserved pages that are never written are not resident.
  std::string text;
  const std::size_t room =
      piece_bytes == 0 ? static_cast<std::size_t>(records) * 1024 + 4096 : piece_bytes + 8192;
  text.reserve(room);
  const auto cut = [&] {
    while (piece_bytes != 0 && text.size() >= piece_bytes) {
      pieces.emplace_back(text, 0, piece_bytes);
      std::string rest;
      rest.reserve(room);
      rest.append(text, piece_bytes);
      text.swap(rest);
    }
  };
  text += dump_json(head);
  text.pop_back();  // the closing brace: the tables follow
  text += ",\"tables\":{";
  for (int t = 0; t < 5; ++t) {
    if (t > 0) text += ',';
    text += "\"" + std::string(kTables[t]) + "\":[";
    bool first = true;
    for (long i = t; i < records; i += 5) {
      Json record = Json::object();
      record["id"] = "rec-" + std::to_string(i);
      record["op_uuid"] = "op-" + std::to_string(i);
      record["version_enregistrement"] = 1 + i % 7;
      record["cree_le"] = "2026-03-14T08:15:30.123Z";
      record["modifie_le"] = "2026-03-14T09:45:" + std::to_string(10 + edition % 50) + ".456Z";
      record["est_exemple"] = false;
      record["est_formation"] = false;
      record["immatriculation"] = "AB-" + std::to_string(100 + i % 900) + "-CD";
      record["place"] = "P" + std::to_string(i % 350);
      record["statut"] = i % 3 == 0 ? "en_cours" : "termine";
      record["montant"] = static_cast<double>(i % 5000) / 10.0;
      record["observations"] = "Véhicule contrôlé à l'entrée, badge remis.";
      if (!first) text += ',';
      first = false;
      text += dump_json(record);
      cut();
    }
    text += ']';
  }
  text += "}}";
  if (piece_bytes != 0) text.shrink_to_fit();
  pieces.push_back(std::move(text));
  return pieces;
}

// A publication as the host takes it: whole, or piece by piece through a sending.
LanOutcome publish(WifiRuntime& runtime, SnapshotSending& sending, long records, int edition,
                   std::size_t piece_bytes) {
  auto pieces = make_snapshot(records, edition, piece_bytes);
  if (piece_bytes == 0) return publish_lan_snapshot(runtime, pieces.front());
  const std::string name = "bench-" + std::to_string(edition);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (auto error = sending.add(name, static_cast<double>(i), std::move(pieces[i]))) {
      return LanOutcome::failure(*error);
    }
  }
  pieces.clear();
  auto taken = sending.take(name);
  if (!taken) return LanOutcome::failure("sending lost");
  return publish_lan_snapshot(runtime, std::move(*taken));
}

}  // namespace

int main(int argc, char** argv) {
  long records = 0;
  int port = 0;
  std::string info_file;
  // When given, the state is kept there as the host keeps it (`wifi_state.json` and its journal).
  std::string data_folder;
  // As the page sends a snapshot larger than a piece; 0 (`--piece-bytes 0`) sends it whole.
  std::size_t piece_bytes = std::size_t{1} << 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--piece-bytes") == 0)
      piece_bytes = std::strtoul(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--records") == 0) records = std::atol(argv[i + 1]);
    if (std::strcmp(argv[i], "--port") == 0) port = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--info-file") == 0) info_file = argv[i + 1];
    if (std::strcmp(argv[i], "--data-folder") == 0) data_folder = argv[i + 1];
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);
  sigaddset(&signals, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  LanEnvironment environment = default_lan_environment();
  // Nothing persisted while benchmarking, unless a folder is given.
  environment.data_root.reset();
  if (!data_folder.empty()) environment.data_root = data_folder;
  WifiRuntime runtime(std::move(environment));
  LanStartSettings settings;
  settings.probe_address = [] { return std::string("127.0.0.1"); };
  // Every benchmark client comes from 127.0.0.1, standing for many devices of the Wi-Fi.
  settings.server.max_connections_per_address = settings.server.max_connections;
  SnapshotSending sending;
  const LanOutcome started = [&] {
    auto pieces = make_snapshot(records, 0, piece_bytes);
    if (pieces.size() == 1) {
      return start_lan_server(runtime, static_cast<std::uint16_t>(port), pieces.front(), settings);
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      (void)sending.add("bench-start", static_cast<double>(i), std::move(pieces[i]));
    }
    pieces.clear();
    auto taken = sending.take("bench-start");
    return start_lan_server(runtime, static_cast<std::uint16_t>(port), std::move(*taken), settings);
  }();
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
  int edition = 0;
  while (sigwait(&signals, &received) == 0 && (received == SIGUSR1 || received == SIGUSR2)) {
    const bool changed = received == SIGUSR2;
    if (changed) ++edition;
    const LanOutcome republished = publish(runtime, sending, records, edition, piece_bytes);
    std::printf("%s=%s\n", changed ? "changed" : "republished",
                republished.ok ? "ok" : republished.text.c_str());
    std::fflush(stdout);
  }
  stop_lan_server(runtime);
  return 0;
}
