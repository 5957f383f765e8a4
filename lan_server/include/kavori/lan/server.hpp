// The listening socket, its accept loop and the connection threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <variant>

#include "kavori/lan/http.hpp"
#include "kavori/lan/static_files.hpp"
#include "kavori/lan/wifi_runtime.hpp"

namespace kavori {

inline constexpr std::uint16_t kDefaultLanPort = 47820;

// Owns one socket descriptor.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket();
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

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

// Binds 0.0.0.0 on the first free port of the search, else on a system-chosen port;
// the socket is non-blocking. Fails with the French text of the step that failed.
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
  std::chrono::milliseconds read_timeout{5000};
  // The header block is a few hundred bytes: a client that trickles it is let go early.
  std::chrono::milliseconds header_deadline{2500};
  std::chrono::milliseconds request_deadline{10000};
  std::chrono::milliseconds write_deadline{60000};
  // Starts a connection thread; false when no thread could be created.
  std::function<bool(std::function<void()>)> start_thread;
  // Idle connection threads end after this long without work.
  std::chrono::milliseconds idle_thread_lifetime{30000};
};

// What one request turns into, once its bytes are read; used by the connection threads.
Response route_request(WifiRuntime& runtime, const StaticFileSource& files, const RequestHead& head,
                       std::string_view body, std::string_view client_address);

class LanServer {
 public:
  // Starts the accept loop on `listener`; it runs while `runtime.running` is true.
  LanServer(WifiRuntime& runtime, Listener listener, LanServerOptions options);
  // Ends the accept loop and waits for the connections being answered.
  ~LanServer();
  LanServer(const LanServer&) = delete;
  LanServer& operator=(const LanServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::size_t active_connections() const;
  std::size_t active_connections_from(const std::string& address) const;
  // Whether the accept loop has ended (running flag false) and closed the listener.
  bool listener_closed() const;
  // Cuts the connections being answered and drops the waiting ones, so that the destructor
  // returns at once; used when the process ends.
  void abort_connections();

  // Connections waiting for a worker, and the workers; reused threads keep thread creation
  // off the path of most requests.
  struct Job {
    Socket socket;
    std::string address;
  };
  struct Tracker {
    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable idle;
    std::deque<std::shared_ptr<Job>> queue;
    std::set<int> in_service;  // descriptors of the connections being answered
    std::size_t active = 0;    // accepted and not yet closed
    std::map<std::string, std::size_t> per_address;  // accepted and not yet closed, by address
    std::size_t workers = 0;
    std::size_t idle_workers = 0;
    bool stopping = false;
  };

 private:
  void accept_loop(Socket listener);
  // Hands the connection to a worker; false (the connection left untouched) when it is beyond
  // the overall or the per-address limit.
  bool dispatch(Socket& connection, std::string address);

  WifiRuntime& runtime_;
  std::uint16_t port_;
  std::shared_ptr<const LanServerOptions> options_;
  std::shared_ptr<Tracker> tracker_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> closed_{false};
  std::thread accept_thread_;
};

}  // namespace kavori
