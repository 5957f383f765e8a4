// The LAN server's shared runtime: the running flag and the whole server state behind one lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kavori/lan/http.hpp"
#include "kavori/lan/published_tables.hpp"
#include "kavori/lan/record_check.hpp"
#include "kavori/lan/wifi_json.hpp"

namespace kavori {

// Failed sign-in or join attempts of one key (an identifier and an address, an identifier alone,
// an address).
struct AttemptCounter {
  std::int64_t failures = 0;
  std::int64_t last_failure_ms = 0;
  std::int64_t blocked_until_ms = 0;
};

// In-memory copy of the principal device's data plus what the server itself decides
// (sessions, pending mutations, operation identifiers already applied).
struct LanServerState {
  std::string app_nom = "KAVORI";
  std::string app_version = "1.2.0";
  std::string identifiant_paquet = "com.kavori.app";
  Json comptes = Json::array();
  Json invitations = Json::array();
  Json tombstones = Json::array();
  // Session records; `token` holds the SHA-256 digest of the bearer token, never the token.
  Json sessions = Json::array();
  Json pending_mutations = Json::array();
  std::deque<std::string> applied_op_uuids;
  std::string ip = "127.0.0.1";
  Json structure = Json::object();
  PublishedTables tables;
  std::uint64_t revision = 1;
  std::uint16_t port = 47820;
  // Set when the server itself changed `comptes` / `invitations`, cleared only when the principal
  // device acknowledges the generation it pulled; each change raises the generation.
  bool comptes_changed = false;
  bool invitations_changed = false;
  std::uint64_t comptes_generation = 0;
  std::uint64_t invitations_generation = 0;

  // Revision bookkeeping of the partial snapshot answers, in memory only: the revision at which
  // `structure` and each tombstone (keyed by `tombstone_key`) last changed, and the revision
  // since which the bookkeeping is complete (older revisions are answered in full).
  std::uint64_t structure_revision = 0;
  std::map<std::string, std::uint64_t, std::less<>> tombstone_revisions;
  std::uint64_t tracked_since = 1;

  // The part of the full snapshot answer that every device reads alike at `full_answer_revision`
  // (tables and tombstones), shared by all the full reads of that revision.
  std::shared_ptr<SharedBody> full_answer;
  std::uint64_t full_answer_revision = 0;

  void mark_comptes_changed() {
    comptes_changed = true;
    ++comptes_generation;
  }
  void mark_invitations_changed() {
    invitations_changed = true;
    ++invitations_generation;
  }

  // The journal beside `wifi_state.json`: the number the next compaction gives it, and the bytes
  // appended since the last one, against the size of the state file it wrote.
  struct JournalBook {
    std::uint64_t epoch = 0;
    std::uint64_t bytes = 0;
    std::uint64_t compacted_bytes = 0;
  } journal;

  // The key that signs the device cookies handed out at sign-in (64 hexadecimal digits), kept in
  // `wifi_state.json` so that phones keep their proof across runs.
  std::string device_secret;

  // Throttling of failed sign-ins and joins, keyed "paire:<address>|<id>", "identifiant:<id>",
  // "adresse:<address>", "rejoindre:<address>"; persisted so that a restart does not reset them.
  std::map<std::string, AttemptCounter> attempts;

  // The registers' rules the principal device published (`regles_enregistrements`); every
  // received record is checked against them. None until a publication carried them.
  std::shared_ptr<const RecordRules> record_rules;
  // The phones' changes the principal device did not take (`operations_refusees`), each told to
  // the account that sent it with its snapshots.
  Json refused_operations = Json::array();
};

// Where the server reads the time and keeps `wifi_state.json`; tests inject both.
struct LanEnvironment {
  // Milliseconds since 1970-01-01 UTC.
  std::function<std::int64_t()> now_ms;
  // Folder holding "KAVORI/<sanitised id>/wifi_state.json"; nothing persists when empty.
  std::optional<std::filesystem::path> data_root;
};

LanEnvironment default_lan_environment();

class LanServer;

// Created once at process start and shared by the host commands and the server threads.
struct WifiRuntime {
  WifiRuntime();
  explicit WifiRuntime(LanEnvironment environment);
  ~WifiRuntime();
  WifiRuntime(const WifiRuntime&) = delete;
  WifiRuntime& operator=(const WifiRuntime&) = delete;

  std::atomic<bool> running{false};
  // Taken by whatever writes to the state file, before `mutex`: one change at a time reaches the
  // disk, with `mutex` let go meanwhile (see `StateWriting`).
  std::mutex disk_mutex;
  std::mutex mutex;
  LanServerState state;  // guarded by `mutex`
  LanEnvironment environment;

  // The listener and its threads of the last start; guarded by `server_mutex`.
  std::mutex server_mutex;
  std::unique_ptr<LanServer> server;
};

}  // namespace kavori
