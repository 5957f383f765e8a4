// The listening socket and the connection threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "kavori/lan/http.hpp"
#include "kavori/lan/net.hpp"
#include "kavori/lan/static_files.hpp"
#include "kavori/lan/wifi_runtime.hpp"

namespace kavori {

inline constexpr std::uint16_t kDefaultLanPort = 47820;

// Ports tried in order before letting the system choose: [first, end).
struct PortRange {
  std::uint32_t first = 0;
  std::uint32_t end = 0;
};
PortRange port_search_range(std::uint16_t requested);

struct Listener {
  Socket socket;
  std::uint16_t port = 0;
};

// Binds 0.0.0.0 on the first free port of the search, else on a system-chosen port. Fails with
// the French text of the step that failed.
std::variant<Listener, std::string> open_listener(std::uint16_t requested);

// Whether an IPv4 address (host byte order) may be announced to users.
bool announceable_address(std::uint32_t address);
// The LAN address shown to users, "127.0.0.1" when none qualifies.
std::string probe_local_address();

struct LanServerOptions {
  StaticFileSource files;
  std::size_t max_connections = 64;
  // One device must not hold every connection: beyond its share it is answered 503.
  std::size_t max_connections_per_address = 8;
  // The last connections are kept for addresses that hold a session (a device that signed in):
  // strangers filling the others never keep the team's phones out.
  std::size_t connections_kept_for_sessions = 16;
  std::chrono::milliseconds read_timeout{5000};
  // The header block is a few hundred bytes: a client that trickles it is let go early.
  std::chrono::milliseconds header_deadline{2500};
  std::chrono::milliseconds request_deadline{10000};
  // The body, once the head is read, has its own deadline: this much, plus a second for every
  // `body_bytes_per_second` it announces (a 4 MiB body on a slow Wi-Fi), within the request's.
  std::chrono::milliseconds body_deadline{2500};
  std::size_t body_bytes_per_second = 1 << 20;
  // Bodies being read are held unparsed: what one address and all of them together may hold at
  // once. A body beyond either share is answered 503 before a byte of it is read.
  std::size_t max_body_bytes_per_address = std::size_t{8} << 20;
  std::size_t max_body_bytes_total = std::size_t{32} << 20;
  std::chrono::milliseconds write_deadline{60000};
  // Starts a connection thread; false when no thread could be created.
  std::function<bool(std::function<void()>)> start_thread;
  // A connection thread that waited this long without a connection ends, unless it is the last
  // one waiting.
  std::chrono::milliseconds idle_thread_lifetime{30000};
};

// What one request turns into, once its bytes are read; used by the connection threads.
Response route_request(WifiRuntime& runtime, const StaticFileSource& files, const RequestHead& head,
                       std::string_view body, std::string_view client_address);

class LanServer {
 public:
  // Starts the connection threads on `listener`; they accept while `runtime.running` is true.
  LanServer(WifiRuntime& runtime, Listener listener, LanServerOptions options);
  // Stops accepting and waits for the connections being answered.
  ~LanServer();
  LanServer(const LanServer&) = delete;
  LanServer& operator=(const LanServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::size_t active_connections() const;
  std::size_t active_connections_from(const std::string& address) const;
  // Whether the server has stopped accepting (running flag false): connecting is refused.
  bool listener_closed() const;
  // Cuts the connections being answered, so that the destructor returns at once; used when the
  // process ends.
  void abort_connections();

  // What the connection threads share. Each thread accepts a connection itself, answers it and
  // goes back to accepting: with a connection per request, handing each one from an accepting
  // thread to another thread cost a wake-up and a context switch per request.
  struct Tracker {
    std::mutex mutex;
    std::condition_variable idle;                    // a connection or a thread ended
    std::condition_variable stopped;                 // `stopping` was set
    Socket listener;                                 // closed once no thread can reach it
    std::set<net::NativeSocket> in_service;          // the connections being answered
    std::size_t active = 0;                          // connections being answered
    std::map<std::string, std::size_t> per_address;  // connections being answered, by address
    std::size_t threads = 0;                         // connection threads started and not ended
    std::size_t accepting = 0;    // of which waiting to accept, or on their way to it
    std::vector<Socket> refused;  // answered 503, to be kept open a little while
    bool stopping = false;
    std::size_t body_bytes = 0;                          // announced by the bodies being read
    std::map<std::string, std::size_t> body_bytes_from;  // the same, by address
    std::size_t released_since_trim = 0;  // body bytes freed since memory was given back
    // Addresses whose requests carried a session lately (or signed in), with when: they may use
    // the connections kept for sessions.
    std::map<std::string, std::chrono::steady_clock::time_point> session_addresses;
  };

 private:
  // Every 30 ms: sees the running flag fall, keeps the refused connections open long enough for
  // their answer to be read, and starts a connection thread when none could be started before.
  void supervise();
  void stop_accepting();

  WifiRuntime& runtime_;
  std::uint16_t port_;
  std::shared_ptr<const LanServerOptions> options_;
  std::shared_ptr<Tracker> tracker_;
  std::atomic<bool> closed_{false};
  std::thread supervisor_;
};

}  // namespace kavori
