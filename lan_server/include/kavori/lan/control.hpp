// The operations behind the six LAN host commands, free of any command dispatcher.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavori/lan/server.hpp"
#include "kavori/lan/wifi_runtime.hpp"

namespace kavori {

struct LanOutcome {
  bool ok = true;
  std::string text;  // the result's JSON text, or the French failure text

  static LanOutcome success(std::string text) { return {true, std::move(text)}; }
  static LanOutcome failure(std::string text) { return {false, std::move(text)}; }
};

struct LanStartSettings {
  LanServerOptions server;
  std::function<std::string()> probe_address = probe_local_address;
};

// `demarrer_serveur_wifi`: applies the snapshot when it parses, reloads the persisted state,
// then binds and starts the accept loop unless it already runs. Result: the status document.
LanOutcome start_lan_server(WifiRuntime& runtime, std::uint16_t port,
                            std::string_view snapshot_json, LanStartSettings settings);
// The same with the snapshot as the pieces of a sending (`demarrer_serveur_wifi_envoye`).
LanOutcome start_lan_server(WifiRuntime& runtime, std::uint16_t port,
                            std::vector<std::string> snapshot_pieces, LanStartSettings settings);
// `arreter_serveur_wifi`.
void stop_lan_server(WifiRuntime& runtime);
// `etat_serveur_wifi`.
std::string lan_status(WifiRuntime& runtime);
// `maj_snapshot_wifi`.
LanOutcome publish_lan_snapshot(WifiRuntime& runtime, std::string_view snapshot_json);
// `maj_snapshot_wifi_envoye`: the same with the snapshot as the pieces of a sending, taken in as
// they are read, so that the whole text is never held beside the tables made of it.
LanOutcome publish_lan_snapshot(WifiRuntime& runtime, std::vector<std::string> snapshot_pieces);
// `maj_partielle_snapshot_wifi`: only what changed since the last publication.
LanOutcome publish_lan_changes(WifiRuntime& runtime, std::string_view changes_json);
// `tirer_mutations_wifi`: hands over the pending mutations without forgetting them.
std::string pull_lan_mutations(WifiRuntime& runtime);
// `acquitter_mutations_wifi`: the principal device has applied these operations and taken in the
// lists of these generations. Result `{"ok":true,"restantes":n}`.
LanOutcome acknowledge_lan_mutations(WifiRuntime& runtime, std::vector<std::string> op_uuids,
                                     std::optional<std::uint64_t> comptes_generation,
                                     std::optional<std::uint64_t> invitations_generation);
// `revoquer_session_wifi`: the French failure text when the revocation could not be written
// down (it holds in memory all the same).
std::optional<std::string> revoke_lan_session(WifiRuntime& runtime, std::string_view token);

// A whole snapshot handed over in pieces (`ajouter_au_snapshot_wifi`), so that the page never has
// to turn tens of megabytes into one message at once. One sending at a time: its pieces are kept
// in order, as they came, until it is finished, and a new sending drops an unfinished one. The
// pieces are never joined: the publication reads them one after the other.
class SnapshotSending {
 public:
  static constexpr std::size_t kMaxBytes = std::size_t{512} << 20;

  // Nothing, or the French reason the sending ended.
  std::optional<std::string> add(const std::string& sending, double index, std::string piece);
  // The pieces of a sending, which ends it; nothing for a sending not held.
  std::optional<std::vector<std::string>> take(const std::string& sending);

 private:
  void drop();

  std::mutex mutex_;
  std::string sending_;
  std::vector<std::string> pieces_;
  std::size_t bytes_ = 0;
};

}  // namespace kavori
