#include "kavori/lan/server.hpp"

#include <cerrno>
#include <deque>
#include <system_error>
#include <vector>

#include "kavori/common/free_memory.hpp"
#include "kavori/common/system_error.hpp"
#include "kavori/lan/api.hpp"
#include "kavori/lan/net.hpp"

namespace kavori {
namespace {

using Clock = std::chrono::steady_clock;

void release_address(LanServer::Tracker& tracker, const std::string& address) {
  const auto it = tracker.per_address.find(address);
  if (it == tracker.per_address.end()) return;
  if (--it->second == 0) tracker.per_address.erase(it);
}

// Refused connections kept open at once for their 503 to be read; older ones are closed.
constexpr std::size_t kMaxRefused = 256;

constexpr std::string_view kBusyMessage =
    "Serveur Wi-Fi local occupé : trop de connexions depuis cet appareil. Réessayez dans un "
    "instant.";

Socket bind_any(std::uint16_t port, int& error) {
  Socket socket(net::open_stream());
  if (!socket.valid() || !net::bind_listener(socket.get(), port)) {
    error = net::last_error();
    return {};
  }
  return socket;
}

int remaining_ms(Clock::time_point deadline, std::chrono::milliseconds cap) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min(left, cap).count());
}

// A connection beyond the limits: a 503 (it fits any socket buffer), then the write side is
// closed; the socket lingers briefly (kept by the supervisor) so that the request being sent is
// drained instead of turning the close into a reset that would lose the answer.
void answer_busy(net::NativeSocket fd) {
  const Response response = error_response(503, kBusyMessage);
  const std::string text =
      response_head(503, kJsonType, response.body_size()) + response.body_text();
  (void)net::send_now(fd, text);
  net::shutdown_write(fd);
}

// Reads what has arrived without waiting; false once the peer closed or failed.
bool drain_available(net::NativeSocket fd) {
  char sink[4096];
  while (true) {
    const long got = net::receive_available(fd, sink, sizeof sink);
    if (got > 0) continue;
    if (got < 0) {
      const int error = net::last_error();
      if (net::would_block(error) || error == EINTR) return true;
    }
    return false;
  }
}

// One read of at most 4096 bytes; false on failure, end of stream or time-out. Bytes already
// arrived are taken without waiting: with deferred accepts, the request usually has.
bool read_chunk(net::NativeSocket fd, std::string& buffer, Clock::time_point deadline,
                std::chrono::milliseconds timeout) {
  if (remaining_ms(deadline, timeout) <= 0) return false;
  char chunk[4096];
  while (true) {
    const long got = net::receive_available(fd, chunk, sizeof chunk);
    if (got > 0) {
      buffer.append(chunk, static_cast<std::size_t>(got));
      return true;
    }
    if (got == 0) return false;
    const int error = net::last_error();
    if (error == EINTR) continue;
    if (!net::would_block(error)) return false;
    const int wait = remaining_ms(deadline, timeout);
    if (wait <= 0) return false;
    if (net::wait_readable(fd, wait) <= 0) return false;
  }
}

// Sends the head, then the body's pieces as they are shared (no list of them is made: a full
// snapshot has two pieces a record), with as few system calls as possible; a blocked send
// returns after the socket's send time-out, and the whole write is bounded by `deadline`.
void send_pieces(net::NativeSocket fd, std::string_view head, const Response* response,
                 Clock::time_point deadline) {
  static const Pieces kNone;
  const Pieces& own = response != nullptr ? response->body : kNone;
  const Pieces& shared =
      response != nullptr && response->shared ? response->shared->pieces() : kNone;
  const std::size_t total = 1 + own.size() + shared.size();
  const auto piece = [&](std::size_t i) -> std::string_view {
    if (i == 0) return head;
    const auto& text = i <= own.size() ? own[i - 1] : shared[i - 1 - own.size()];
    return text ? std::string_view(*text) : std::string_view();
  };
  std::size_t first = 0;
  std::size_t offset = 0;  // bytes of piece `first` already sent
  while (first < total) {
    if (Clock::now() >= deadline) return;
    std::string_view vectors[64];
    std::size_t count = 0;
    for (std::size_t i = first; i < total && count < 64; ++i) {
      std::string_view text = piece(i);
      if (i == first) text.remove_prefix(offset);
      if (text.empty()) continue;
      vectors[count++] = text;
    }
    if (count == 0) return;  // only empty pieces were left
    const long sent = net::send(fd, vectors, count);
    if (sent < 0) {
      const int error = net::last_error();
      if (error == EINTR || net::would_block(error)) continue;
      return;
    }
    auto left = static_cast<std::size_t>(sent);
    while (first < total) {
      const std::size_t remaining = piece(first).size() - offset;
      if (left < remaining) {
        offset += left;
        break;
      }
      left -= remaining;
      offset = 0;
      ++first;
    }
  }
}

void write_response(net::NativeSocket fd, const Response& response, bool head_only,
                    const LanServerOptions& options) {
  const std::string head = response_head(response.status, response.media_type, response.body_size(),
                                         response.gzip, response.extra_headers);
  send_pieces(fd, head, head_only ? nullptr : &response, Clock::now() + options.write_deadline);
}

// After answering early, read and drop what the client is still sending for a short while,
// so that closing does not reset the connection before the answer is read.
void drain_briefly(net::NativeSocket fd) {
  net::shutdown_write(fd);
  const auto deadline = Clock::now() + std::chrono::milliseconds(500);
  std::string sink;
  std::size_t dropped = 0;
  while (dropped < (8u << 20) && read_chunk(fd, sink, deadline, std::chrono::milliseconds(500))) {
    dropped += sink.size();
    sink.clear();
  }
}

constexpr std::string_view kBodiesBusyMessage =
    "Serveur Wi-Fi local occupé : trop de données en cours de réception. Réessayez dans un "
    "instant.";

// Freed bodies beyond this much are handed back to the system once no body is being read: glibc
// keeps large freed blocks in its heaps (one per thread), where a burst would stay resident.
constexpr std::size_t kTrimAfterBytes = std::size_t{4} << 20;

// The room a body takes while it is read, counted against its address's share and the total;
// given back when it goes.
class BodyAllowance {
 public:
  BodyAllowance(LanServer::Tracker& tracker, const LanServerOptions& options,
                const std::string& address, std::size_t bytes)
      : tracker_(tracker), address_(address), bytes_(bytes) {
    if (bytes == 0) return;
    std::lock_guard lock(tracker.mutex);
    std::size_t& mine = tracker.body_bytes_from[address];
    if (mine + bytes > options.max_body_bytes_per_address ||
        tracker.body_bytes + bytes > options.max_body_bytes_total) {
      if (mine == 0) tracker.body_bytes_from.erase(address);
      granted_ = false;
      return;
    }
    mine += bytes;
    tracker.body_bytes += bytes;
  }
  ~BodyAllowance() {
    if (bytes_ == 0 || !granted_) return;
    bool trim = false;
    {
      std::lock_guard lock(tracker_.mutex);
      const auto it = tracker_.body_bytes_from.find(address_);
      if (it != tracker_.body_bytes_from.end() && (it->second -= bytes_) == 0) {
        tracker_.body_bytes_from.erase(it);
      }
      tracker_.body_bytes -= bytes_;
      tracker_.released_since_trim += bytes_;
      trim = tracker_.body_bytes == 0 && tracker_.released_since_trim >= kTrimAfterBytes;
      if (trim) tracker_.released_since_trim = 0;
    }
    if (trim) return_free_memory_to_system();
  }
  BodyAllowance(const BodyAllowance&) = delete;
  BodyAllowance& operator=(const BodyAllowance&) = delete;

  bool granted() const { return granted_; }

 private:
  LanServer::Tracker& tracker_;
  const std::string& address_;
  std::size_t bytes_;
  bool granted_ = true;
};

Clock::time_point body_deadline(const LanServerOptions& options, Clock::time_point head_read,
                                Clock::time_point request_deadline, std::uint64_t length) {
  const auto per_second = std::max<std::uint64_t>(options.body_bytes_per_second, 1);
  const auto transfer = std::chrono::milliseconds(length * 1000 / per_second);
  return std::min(request_deadline, head_read + options.body_deadline + transfer);
}

// Sessions are forgotten after a day; the list is bounded (the oldest goes first).
constexpr auto kSessionAddressLifetime = std::chrono::hours(24);
constexpr std::size_t kMaxSessionAddresses = 1024;

// The caller holds the tracker's lock.
bool holds_session(const LanServer::Tracker& tracker, const std::string& address) {
  const auto it = tracker.session_addresses.find(address);
  return it != tracker.session_addresses.end() &&
         Clock::now() - it->second < kSessionAddressLifetime;
}

void note_session_address(LanServer::Tracker& tracker, const std::string& address) {
  std::lock_guard lock(tracker.mutex);
  if (!tracker.session_addresses.contains(address) &&
      tracker.session_addresses.size() >= kMaxSessionAddresses) {
    auto oldest = tracker.session_addresses.begin();
    for (auto it = oldest; it != tracker.session_addresses.end(); ++it) {
      if (it->second < oldest->second) oldest = it;
    }
    tracker.session_addresses.erase(oldest);
  }
  tracker.session_addresses[address] = Clock::now();
}

// Answers one connection; true when it was a request that a session made (an answered sign-in,
// or an API request with a token that was not refused for it).
bool handle_connection(WifiRuntime& runtime, const LanServerOptions& options,
                       LanServer::Tracker& tracker, net::NativeSocket fd,
                       const std::string& client_address) {
  // The send time-out and TCP_NODELAY come from the listener (see LanServer's constructor).
  const auto began = Clock::now();
  const auto deadline = began + options.request_deadline;
  const auto header_deadline = std::min(deadline, began + options.header_deadline);
  std::string buffer;
  std::optional<std::size_t> header_end;
  while (!(header_end = find_header_end(buffer))) {
    if (buffer.size() > kMaxHeaderBytes) return false;
    if (!read_chunk(fd, buffer, header_deadline, options.read_timeout)) return false;
  }
  auto head = parse_request_head(buffer);
  if (!head) return false;

  // Refusals that need no body are answered before reading it: a body too large for its route,
  // a sign-in from an address made to wait, a change without a session allowed to write.
  if (auto early = answer_before_body(runtime, head->method, head->path, client_address,
                                      head->content_length, head->bearer_token)) {
    write_response(fd, *early, head->method == "HEAD", options);
    drain_briefly(fd);
    return false;
  }
  const auto length = static_cast<std::size_t>(head->content_length);
  const BodyAllowance allowance(tracker, options, client_address, length);
  if (!allowance.granted()) {
    write_response(fd, error_response(503, kBodiesBusyMessage), false, options);
    drain_briefly(fd);
    return false;
  }
  Response response;
  {
    std::string body;
    // Its room at once: grown by doubling, a body would hold up to twice its size.
    body.reserve(length);
    body.append(buffer, std::min(head->body_offset, buffer.size()));
    std::string().swap(buffer);
    const auto body_until = body_deadline(options, Clock::now(), deadline, length);
    while (body.size() < length) {
      if (!read_chunk(fd, body, body_until, options.read_timeout)) break;
    }
    if (body.size() > length) body.resize(length);
    response = route_request(runtime, options.files, *head, body, client_address);
  }
  // Compressed here, on the connection's own thread, with no lock held.
  if (head->accepts_gzip) compress_response(response);
  const bool session =
      response.status != 401 && response.status != 429 &&
      (!head->bearer_token.empty() || (head->path == "/api/wifi/login" && response.status == 200));
  write_response(fd, response, head->method == "HEAD", options);
  return session;
}

bool start_detached(std::function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

PortRange port_search_range(std::uint16_t requested) {
  const std::uint32_t first = requested == 0 ? kDefaultLanPort : requested;
  return PortRange{first, std::min<std::uint32_t>(first + 10, 65535)};
}

std::variant<Listener, std::string> open_listener(std::uint16_t requested) {
  const PortRange range = port_search_range(requested);
  Socket socket;
  int error = 0;
  for (std::uint32_t port = range.first; port < range.end && !socket.valid(); ++port) {
    socket = bind_any(static_cast<std::uint16_t>(port), error);
  }
  if (!socket.valid()) {
    socket = bind_any(0, error);
    if (!socket.valid())
      return "Impossible d'ouvrir le port Wi-Fi local : " + net::error_message(error);
  }
  const auto bound = net::local_endpoint(socket.get());
  if (!bound) return "Adresse locale indisponible : " + net::error_message(net::last_error());
  return Listener{std::move(socket), bound->port};
}

bool announceable_address(std::uint32_t address) {
  if (address == 0) return false;
  if ((address >> 24) == 127) return false;
  if ((address >> 16) == ((169u << 8) | 254u)) return false;
  return true;
}

std::string probe_local_address() {
  // Connecting a UDP socket sends nothing: it only asks the kernel which interface it would use.
  static constexpr const char* kProbes[] = {"192.168.1.1",  "192.168.0.1", "192.168.137.1",
                                            "192.168.43.1", "10.0.0.1",    "172.16.0.1",
                                            "8.8.8.8"};
  for (const char* target : kProbes) {
    Socket socket(net::open_datagram());
    if (!socket.valid()) continue;
    if (!net::bind(socket.get(), net::Endpoint{0, 0})) continue;
    const auto remote = net::parse_ipv4(target);
    if (!remote || !net::connect(socket.get(), net::Endpoint{*remote, 80})) continue;
    const auto chosen = net::local_endpoint(socket.get());
    if (!chosen || !announceable_address(chosen->address)) continue;
    std::string text = net::ipv4_text(chosen->address);
    if (!text.empty()) return text;
  }
  return "127.0.0.1";
}

Response route_request(WifiRuntime& runtime, const StaticFileSource& files, const RequestHead& head,
                       std::string_view body, std::string_view client_address) {
  if (head.method == "OPTIONS") return Response::text(204, kTextType, "");
  if (is_api_route(head.method, head.path)) {
    const ApiRequest request{head.method,    head.path, head.query,        head.bearer_token,
                             client_address, body,      head.device_cookie};
    return handle_api(runtime, request);
  }
  if (head.method == "GET" || head.method == "HEAD") return serve_static(files, head.path);
  return Response::text(405, kTextType, "Method Not Allowed");
}

namespace {

void run_worker(WifiRuntime& runtime, const std::shared_ptr<const LanServerOptions>& options,
                const std::shared_ptr<LanServer::Tracker>& tracker);

// The new thread must already be counted in `threads` and `accepting`.
bool start_worker(WifiRuntime& runtime, const std::shared_ptr<const LanServerOptions>& options,
                  const std::shared_ptr<LanServer::Tracker>& tracker) {
  try {
    return options->start_thread(
        [&runtime, options, tracker]() { run_worker(runtime, options, tracker); });
  } catch (...) {
    return false;
  }
}

// Accepts a connection, answers it, accepts again. Under load the next connection is already
// waiting, so the thread goes on without sleeping and without waking another thread; when none
// is waiting, the kernel wakes one of the threads blocked in accept() per connection.
void run_worker(WifiRuntime& runtime, const std::shared_ptr<const LanServerOptions>& options,
                const std::shared_ptr<LanServer::Tracker>& tracker) {
  LanServer::Tracker& shared = *tracker;
  // Stays open until every connection thread has ended.
  const net::NativeSocket listener = shared.listener.get();
  std::unique_lock lock(shared.mutex, std::defer_lock);
  while (true) {
    net::Accepted accepted = net::accept_connection(listener, options->idle_thread_lifetime);
    Socket connection = std::move(accepted.socket);
    const int error = accepted.error;
    lock.lock();
    if (shared.stopping) break;
    if (!connection.valid()) {
      // A whole idle lifetime went by: the thread ends, unless it is the last one accepting.
      if (net::would_block(error)) {
        if (shared.accepting > 1) break;
      } else if (!net::try_again(error)) {
        // Out of descriptors or memory: give the system a moment.
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        continue;
      }
      lock.unlock();
      continue;
    }
    shared.accepting -= 1;
    const std::string address = net::ipv4_text(accepted.peer);
    auto& from_address = shared.per_address[address];
    const bool kept_for_sessions =
        shared.active + options->connections_kept_for_sessions >= options->max_connections &&
        !holds_session(shared, address);
    if (shared.active >= options->max_connections || kept_for_sessions ||
        from_address >= options->max_connections_per_address) {
      if (from_address == 0) shared.per_address.erase(address);
      shared.accepting += 1;
      lock.unlock();
      answer_busy(connection.get());
      lock.lock();
      if (!shared.stopping && shared.refused.size() < kMaxRefused) {
        shared.refused.push_back(std::move(connection));
      }
      lock.unlock();
      continue;
    }
    from_address += 1;
    shared.active += 1;
    const net::NativeSocket fd = connection.get();
    shared.in_service.insert(fd);
    // While this connection is answered another thread must be accepting, so that the next
    // connection is answered, or refused, at once: one more than the connections allowed.
    const bool another = shared.accepting == 0 && shared.threads <= options->max_connections;
    if (another) {
      shared.threads += 1;
      shared.accepting += 1;
    }
    lock.unlock();
    // With no thread left to accept, the connection is closed unanswered and this thread goes
    // back to accepting.
    const bool answered = !another || start_worker(runtime, options, tracker);
    if (answered) {
      net::prepare_connection(fd, options->read_timeout);
      try {
        if (handle_connection(runtime, *options, shared, fd, address)) {
          note_session_address(shared, address);
        }
      } catch (...) {
        // A connection thread must never end the process; the client just loses its answer.
      }
    }
    lock.lock();
    if (!answered) {
      shared.threads -= 1;
      shared.accepting -= 1;
    }
    // Forgotten before it is closed, so that an abort never touches a reused descriptor.
    shared.in_service.erase(fd);
    release_address(shared, address);
    shared.active -= 1;
    shared.accepting += 1;
    shared.idle.notify_all();
    lock.unlock();
    connection = Socket();
  }
  shared.threads -= 1;
  shared.accepting -= 1;
  // The last thread out closes the listener: none is left to use it and none starts any more.
  if (shared.threads == 0 && shared.stopping) shared.listener = Socket();
  shared.idle.notify_all();
}

}  // namespace

LanServer::LanServer(WifiRuntime& runtime, Listener listener, LanServerOptions options)
    : runtime_(runtime), port_(listener.port), tracker_(std::make_shared<Tracker>()) {
  if (!options.start_thread) options.start_thread = start_detached;
  options_ = std::make_shared<const LanServerOptions>(std::move(options));
  // A blocked send gives up after the read time-out; reads never block (see read_chunk).
  if (!net::prepare_listener(listener.socket.get(), options_->idle_thread_lifetime,
                             options_->read_timeout)) {
    throw std::system_error(net::last_error(), std::generic_category());
  }
  tracker_->listener = std::move(listener.socket);
  tracker_->threads = 1;
  tracker_->accepting = 1;
  supervisor_ = std::thread([this] { supervise(); });
  if (!start_worker(runtime_, options_, tracker_)) {
    // The supervisor tries again.
    std::lock_guard lock(tracker_->mutex);
    tracker_->threads -= 1;
    tracker_->accepting -= 1;
  }
}

LanServer::~LanServer() {
  stop_accepting();
  if (supervisor_.joinable()) supervisor_.join();
  std::unique_lock lock(tracker_->mutex);
  // The connections being answered are answered; then every thread leaves.
  tracker_->idle.wait(lock, [&] { return tracker_->threads == 0 && tracker_->active == 0; });
}

std::size_t LanServer::active_connections() const {
  std::lock_guard lock(tracker_->mutex);
  return tracker_->active;
}

std::size_t LanServer::active_connections_from(const std::string& address) const {
  std::lock_guard lock(tracker_->mutex);
  const auto it = tracker_->per_address.find(address);
  return it == tracker_->per_address.end() ? 0 : it->second;
}

bool LanServer::listener_closed() const {
  return closed_.load();
}

void LanServer::stop_accepting() {
  std::lock_guard lock(tracker_->mutex);
  tracker_->stopping = true;
  tracker_->refused.clear();
  tracker_->stopped.notify_all();
  if (tracker_->listener.valid()) {
    // Every accept waiting returns at once, and any later one fails; connecting is refused.
    // Where the listener stays open, the last connection thread to end closes it, or this does
    // when none is left.
    net::stop_listening(tracker_->listener);
    if (tracker_->threads == 0) tracker_->listener = Socket();
  }
  closed_.store(true);
}

void LanServer::abort_connections() {
  stop_accepting();
  std::lock_guard lock(tracker_->mutex);
  for (const net::NativeSocket fd : tracker_->in_service) net::shutdown_both(fd);
}

void LanServer::supervise() {
  struct Lingering {
    Socket socket;
    Clock::time_point until;
  };
  std::deque<Lingering> lingering;
  std::unique_lock lock(tracker_->mutex);
  while (runtime_.running.load() && !tracker_->stopping) {
    const auto now = Clock::now();
    for (Socket& socket : tracker_->refused) {
      if (lingering.size() >= kMaxRefused) lingering.pop_front();
      lingering.push_back({std::move(socket), now + std::chrono::milliseconds(500)});
    }
    tracker_->refused.clear();
    const bool restart = tracker_->threads == 0;
    if (restart) {
      tracker_->threads += 1;
      tracker_->accepting += 1;
    }
    lock.unlock();
    if (restart && !start_worker(runtime_, options_, tracker_)) {
      lock.lock();
      tracker_->threads -= 1;
      tracker_->accepting -= 1;
      lock.unlock();
    }
    std::erase_if(lingering, [&](Lingering& entry) {
      return now >= entry.until || !drain_available(entry.socket.get());
    });
    lock.lock();
    tracker_->stopped.wait_for(lock, std::chrono::milliseconds(30),
                               [&] { return tracker_->stopping; });
  }
  lock.unlock();
  stop_accepting();
}

}  // namespace kavori
