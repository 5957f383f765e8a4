#include "kavori/lan/control.hpp"

#include "kavori/lan/api.hpp"

namespace kavori {

LanOutcome start_lan_server(WifiRuntime& runtime, std::uint16_t port,
                            std::string_view snapshot_json, LanStartSettings settings) {
  Json snapshot = Json::parse(snapshot_json, nullptr, false);
  if (!snapshot.is_discarded()) {
    std::lock_guard lock(runtime.mutex);
    apply_snapshot(runtime.state, std::move(snapshot));
    load_persisted_state(runtime.state, runtime.environment);
  }

  std::lock_guard server_lock(runtime.server_mutex);
  if (!runtime.running.load()) {
    // The previous accept loop must be gone before the flag rises again.
    runtime.server.reset();
    auto opened = open_listener(port);
    if (auto* error = std::get_if<std::string>(&opened)) return LanOutcome::failure(*error);
    auto listener = std::move(std::get<Listener>(opened));
    const std::string address = settings.probe_address ? settings.probe_address() : "127.0.0.1";
    {
      std::lock_guard lock(runtime.mutex);
      runtime.state.ip = address;
      runtime.state.port = listener.port;
    }
    runtime.running.store(true);
    try {
      runtime.server =
          std::make_unique<LanServer>(runtime, std::move(listener), std::move(settings.server));
    } catch (const std::system_error& error) {
      runtime.running.store(false);
      return LanOutcome::failure(std::string("Impossible d'ouvrir le port Wi-Fi local : ") +
                                 error.what());
    }
  }
  return LanOutcome::success(lan_status(runtime));
}

void stop_lan_server(WifiRuntime& runtime) {
  runtime.running.store(false);
}

std::string lan_status(WifiRuntime& runtime) {
  std::lock_guard lock(runtime.mutex);
  return dump_json(
      status_document(runtime.state, runtime.running.load(), runtime.environment.now_ms()));
}

LanOutcome publish_lan_snapshot(WifiRuntime& runtime, std::string_view snapshot_json) {
  Json snapshot;
  try {
    snapshot = Json::parse(snapshot_json);
  } catch (const Json::parse_error& error) {
    return LanOutcome::failure(std::string("Snapshot JSON invalide : ") + error.what());
  }
  std::lock_guard lock(runtime.mutex);
  apply_snapshot(runtime.state, std::move(snapshot));
  Json answer = Json::object();
  answer["ok"] = true;
  answer["revision"] = runtime.state.revision;
  return LanOutcome::success(dump_json(answer));
}

std::string pull_lan_mutations(WifiRuntime& runtime) {
  std::lock_guard lock(runtime.mutex);
  const Json result = drain_pending(runtime.state, runtime.environment.now_ms());
  // The handed-over mutations leave the file too, so a restart does not deliver them twice
  // (should the write fail, the principal device ignores a record it already holds).
  if (!result["mutations"].empty()) (void)persist_state(runtime.state, runtime.environment);
  return dump_json(result);
}

std::optional<std::string> revoke_lan_session(WifiRuntime& runtime, std::string_view token) {
  std::lock_guard lock(runtime.mutex);
  // The revocation holds in memory even when it cannot be written down.
  revoke_session(runtime.state, token);
  if (persist_state(runtime.state, runtime.environment)) return std::nullopt;
  return std::string(kNotPersisted);
}

}  // namespace kavori
