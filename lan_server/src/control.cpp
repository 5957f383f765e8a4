#include "kavori/lan/control.hpp"

#include <variant>

#include "kavori/common/free_memory.hpp"
#include "kavori/common/system_error.hpp"
#include "kavori/common/text.hpp"
#include "kavori/lan/api.hpp"
#include "kavori/lan/http.hpp"
#include "sessions.hpp"
#include "state_file.hpp"

namespace kavori {

namespace {

// A full publication parses every record and replaces the whole tables: the freed space lies
// inside the allocator's heaps, where it would stay resident. Handed back to the system here,
// outside the state lock.
void release_free_memory() {
  return_free_memory_to_system();
}

// Either form of a publication's text: whole, or the pieces of a sending.
using PublicationText = std::variant<std::string_view, std::vector<std::string>>;

constexpr std::string_view kTooDeepText = "texte imbriqué sur plus de 64 niveaux";

// A value nested deeper than a request body may be would be copied and freed recursively, past
// what the stack holds: such a text is refused before it is parsed.
bool too_deep(const PublicationText& text) {
  JsonDepthMeter meter;
  if (const auto* whole = std::get_if<std::string_view>(&text)) {
    meter.feed(*whole);
  } else {
    for (const auto& piece : std::get<std::vector<std::string>>(text)) meter.feed(piece);
  }
  return meter.deepest() > kMaxJsonDepth;
}

// A full publication is taken apart before the state lock is taken: the devices are answered
// meanwhile. The tables it replaces are looked at (shared, never changed: a change made
// meanwhile copies the table first), so that unchanged records and tables are held once.
//
// The full answer of the revision being replaced is no longer kept from here: it held a list of
// two pieces a record and their compressed form, beside both the old and the new tables. An answer
// being sent keeps it alive as long as it needs it; a full read meanwhile makes it again.
std::variant<SnapshotParts, std::string> read_publication(WifiRuntime& runtime,
                                                          PublicationText text) {
  if (too_deep(text)) return std::string(kTooDeepText);
  PublishedTables previous;
  {
    std::lock_guard lock(runtime.mutex);
    previous = runtime.state.tables.shared_tables();
    runtime.state.full_answer.reset();
  }
  if (auto* whole = std::get_if<std::string_view>(&text)) {
    return read_snapshot_text(*whole, previous);
  }
  return read_snapshot_pieces(std::get<std::vector<std::string>>(std::move(text)), previous);
}

LanOutcome start_with(WifiRuntime& runtime, std::uint16_t port, PublicationText snapshot,
                      LanStartSettings settings) {
  auto read = read_publication(runtime, std::move(snapshot));
  {
    std::lock_guard disk(runtime.disk_mutex);
    std::unique_lock lock(runtime.mutex);
    if (auto* parts = std::get_if<SnapshotParts>(&read)) {
      apply_snapshot_parts(runtime.state, std::move(*parts));
      load_persisted_state(runtime.state, runtime.environment);
      begin_tracking(runtime.state);
      // The revision this run starts at is on the disk before any device is told it: a later
      // run goes on past it, and never hands it out again with other data.
      if (!compact_state(runtime.state, runtime.environment, StateWriting{&lock})) {
        return LanOutcome::failure(std::string(kNotPersisted));
      }
    }
  }
  if (std::holds_alternative<SnapshotParts>(read)) release_free_memory();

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
                                 system_message(error.code().value()));
    }
  }
  return LanOutcome::success(lan_status(runtime));
}

}  // namespace

LanOutcome start_lan_server(WifiRuntime& runtime, std::uint16_t port,
                            std::string_view snapshot_json, LanStartSettings settings) {
  return start_with(runtime, port, snapshot_json, std::move(settings));
}

LanOutcome start_lan_server(WifiRuntime& runtime, std::uint16_t port,
                            std::vector<std::string> snapshot_pieces, LanStartSettings settings) {
  return start_with(runtime, port, std::move(snapshot_pieces), std::move(settings));
}

void stop_lan_server(WifiRuntime& runtime) {
  runtime.running.store(false);
}

std::string lan_status(WifiRuntime& runtime) {
  std::lock_guard lock(runtime.mutex);
  return dump_json(
      status_document(runtime.state, runtime.running.load(), runtime.environment.now_ms()));
}

namespace {

// A publication's revision is written down before any device can be told it, so that a later
// run never hands out one already used, with other data behind it. False when it could not be.
bool reserve_next_revision(WifiRuntime& runtime, std::unique_lock<std::mutex>& lock) {
  const Json change = {{"revision", runtime.state.revision + 1}};
  return write_change(runtime.state, runtime.environment, change, StateWriting{&lock});
}

LanOutcome published(WifiRuntime& runtime) {
  Json answer = Json::object();
  answer["ok"] = true;
  answer["revision"] = runtime.state.revision;
  return LanOutcome::success(dump_json(answer));
}

LanOutcome publish(WifiRuntime& runtime, PublicationText snapshot) {
  auto read = read_publication(runtime, std::move(snapshot));
  if (auto* error = std::get_if<std::string>(&read)) {
    return LanOutcome::failure("Snapshot JSON invalide : " + *error);
  }
  LanOutcome outcome;
  {
    std::lock_guard disk(runtime.disk_mutex);
    std::unique_lock lock(runtime.mutex);
    if (reserve_next_revision(runtime, lock)) {
      apply_snapshot_parts(runtime.state, std::get<SnapshotParts>(std::move(read)));
      outcome = published(runtime);
    } else {
      outcome = LanOutcome::failure(std::string(kNotPersisted));
    }
  }
  release_free_memory();
  return outcome;
}

}  // namespace

LanOutcome publish_lan_snapshot(WifiRuntime& runtime, std::string_view snapshot_json) {
  return publish(runtime, snapshot_json);
}

LanOutcome publish_lan_snapshot(WifiRuntime& runtime, std::vector<std::string> snapshot_pieces) {
  return publish(runtime, std::move(snapshot_pieces));
}

LanOutcome publish_lan_changes(WifiRuntime& runtime, std::string_view changes_json) {
  if (json_nesting_depth(changes_json) > kMaxJsonDepth) {
    return LanOutcome::failure("Snapshot JSON invalide : " + std::string(kTooDeepText));
  }
  Json changes;
  try {
    changes = Json::parse(changes_json);
  } catch (const Json::parse_error& error) {
    return LanOutcome::failure(std::string("Snapshot JSON invalide : ") + error.what());
  }
  std::lock_guard disk(runtime.disk_mutex);
  std::unique_lock lock(runtime.mutex);
  if (!reserve_next_revision(runtime, lock)) return LanOutcome::failure(std::string(kNotPersisted));
  // A refused text leaves the revision reserved unused: revisions only have to grow.
  if (auto refusal = apply_partial_snapshot(runtime.state, changes)) {
    return LanOutcome::failure("Snapshot JSON invalide : " + *refusal);
  }
  return published(runtime);
}

std::string pull_lan_mutations(WifiRuntime& runtime) {
  std::lock_guard lock(runtime.mutex);
  return dump_json(pending_handover(runtime.state, runtime.environment.now_ms()));
}

LanOutcome acknowledge_lan_mutations(WifiRuntime& runtime, std::vector<std::string> op_uuids,
                                     std::optional<std::uint64_t> comptes_generation,
                                     std::optional<std::uint64_t> invitations_generation) {
  std::lock_guard disk(runtime.disk_mutex);
  std::unique_lock lock(runtime.mutex);
  const Acknowledgement acknowledgement{std::move(op_uuids), comptes_generation,
                                        invitations_generation};
  if (!acknowledge_pending(runtime.state, runtime.environment, acknowledgement,
                           StateWriting{&lock})) {
    return LanOutcome::failure(std::string(kNotPersisted));
  }
  Json answer = Json::object();
  answer["ok"] = true;
  answer["restantes"] = runtime.state.pending_mutations.size();
  return LanOutcome::success(dump_json(answer));
}

std::optional<std::string> revoke_lan_session(WifiRuntime& runtime, std::string_view token) {
  std::lock_guard disk(runtime.disk_mutex);
  std::unique_lock lock(runtime.mutex);
  // The revocation holds in memory even when it cannot be written down.
  const Json change = {{"revoquees", sessions_revoked_by(runtime.state, token)}};
  if (change["revoquees"].empty()) return std::nullopt;
  const bool written =
      write_change(runtime.state, runtime.environment, change, StateWriting{&lock});
  revoke_session(runtime.state, token);
  if (written) return std::nullopt;
  return std::string(kNotPersisted);
}

std::optional<std::string> SnapshotSending::add(const std::string& sending, double index,
                                                std::string piece) {
  std::lock_guard lock(mutex_);
  if (index == 0) {
    drop();
    sending_ = sending;
  }
  if (sending.empty() || sending != sending_ || index != static_cast<double>(pieces_.size())) {
    drop();
    return "Envoi du snapshot interrompu : morceau inattendu.";
  }
  if (bytes_ + piece.size() > kMaxBytes) {
    drop();
    return "Envoi du snapshot refusé : plus de 512 Mio.";
  }
  bytes_ += piece.size();
  pieces_.push_back(std::move(piece));
  return std::nullopt;
}

std::optional<std::vector<std::string>> SnapshotSending::take(const std::string& sending) {
  std::lock_guard lock(mutex_);
  if (sending.empty() || sending != sending_) return std::nullopt;
  std::vector<std::string> pieces = std::move(pieces_);
  drop();
  return pieces;
}

void SnapshotSending::drop() {
  sending_.clear();
  std::vector<std::string>().swap(pieces_);
  bytes_ = 0;
}

}  // namespace kavori
