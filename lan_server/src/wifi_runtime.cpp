/*
 * Sets up a runtime's clock and state folder, and takes its server down on destruction. The
 * destructor clears running first, then, under server_mutex, aborts open connections and releases
 * the server.
 */
#include "kavori/lan/wifi_runtime.hpp"

#include <chrono>
#include <cstdlib>

#include "kavori/common/folders.hpp"
#include "kavori/lan/server.hpp"

namespace kavori {
namespace {

std::int64_t system_now_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // A clock set before the epoch reads as 0.
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

}  // namespace

LanEnvironment default_lan_environment() {
  LanEnvironment environment;
  environment.now_ms = system_now_ms;
  environment.data_root = lan_state_root();
  return environment;
}

WifiRuntime::WifiRuntime() : WifiRuntime(default_lan_environment()) {}

WifiRuntime::WifiRuntime(LanEnvironment env) : environment(std::move(env)) {
  // A supplied environment without a clock falls back to the system one.
  if (!environment.now_ms) environment.now_ms = system_now_ms;
}

WifiRuntime::~WifiRuntime() {
  running.store(false);
  std::lock_guard lock(server_mutex);
  // The process is ending: connections still open are cut rather than waited for.
  if (server) server->abort_connections();
  server.reset();
}

}  // namespace kavori
