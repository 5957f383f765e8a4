#include "kavori/lan/server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <system_error>
#include <vector>

#include "kavori/common/system_error.hpp"
#include "kavori/lan/api.hpp"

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
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) {
    error = errno;
    return {};
  }
  // Lets a restart rebind while old connections linger in TIME_WAIT; a listening socket
  // still refuses a second bind.
  const int yes = 1;
  ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket.get(), SOMAXCONN) != 0) {
    error = errno;
    return {};
  }
  return socket;
}

timeval as_timeval(std::chrono::milliseconds duration) {
  const auto ms = duration.count();
  return timeval{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
}

int remaining_ms(Clock::time_point deadline, std::chrono::milliseconds cap) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min(left, cap).count());
}

// A connection beyond the limits: a 503 (it fits any socket buffer), then the write side is
// closed; the socket lingers briefly (kept by the supervisor) so that the request being sent is
// drained instead of turning the close into a reset that would lose the answer.
void answer_busy(int fd) {
  const Response response = error_response(503, kBusyMessage);
  const std::string text =
      response_head(503, kJsonType, response.body_size()) + response.body_text();
  (void)::send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
}

// Reads what has arrived without waiting; false once the peer closed or failed.
bool drain_available(int fd) {
  char sink[4096];
  while (true) {
    const ssize_t got = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
    if (got > 0) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    return false;
  }
}

// One read of at most 4096 bytes; false on failure, end of stream or time-out. Bytes already
// arrived are taken without waiting: with deferred accepts, the request usually has.
bool read_chunk(int fd, std::string& buffer, Clock::time_point deadline,
                std::chrono::milliseconds timeout) {
  if (remaining_ms(deadline, timeout) <= 0) return false;
  char chunk[4096];
  while (true) {
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got > 0) {
      buffer.append(chunk, static_cast<std::size_t>(got));
      return true;
    }
    if (got == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    const int wait = remaining_ms(deadline, timeout);
    if (wait <= 0) return false;
    pollfd entry{fd, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&entry, 1, wait);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return false;
  }
}

// Sends the head, then the body's pieces as they are shared (no list of them is made: a full
// snapshot has two pieces a record), with as few system calls as possible; a blocked send
// returns after the socket's send time-out, and the whole write is bounded by `deadline`.
void send_pieces(int fd, std::string_view head, const Response* response,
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
    iovec vectors[64];
    std::size_t count = 0;
    for (std::size_t i = first; i < total && count < 64; ++i) {
      std::string_view text = piece(i);
      if (i == first) text.remove_prefix(offset);
      if (text.empty()) continue;
      vectors[count].iov_base = const_cast<char*>(text.data());
      vectors[count].iov_len = text.size();
      ++count;
    }
    if (count == 0) return;  // only empty pieces were left
    msghdr message{};
    message.msg_iov = vectors;
    message.msg_iovlen = count;
    const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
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

void write_response(int fd, const Response& response, bool head_only,
                    const LanServerOptions& options) {
  const std::string head =
      response_head(response.status, response.media_type, response.body_size(), response.gzip);
  send_pieces(fd, head, head_only ? nullptr : &response, Clock::now() + options.write_deadline);
}

// After answering early, read and drop what the client is still sending for a short while,
// so that closing does not reset the connection before the answer is read.
void drain_briefly(int fd) {
  ::shutdown(fd, SHUT_WR);
  const auto deadline = Clock::now() + std::chrono::milliseconds(500);
  std::string sink;
  std::size_t dropped = 0;
  while (dropped < (8u << 20) && read_chunk(fd, sink, deadline, std::chrono::milliseconds(500))) {
    dropped += sink.size();
    sink.clear();
  }
}

void handle_connection(WifiRuntime& runtime, const LanServerOptions& options, int fd,
                       const std::string& client_address) {
  // The send time-out and TCP_NODELAY come from the listener (see LanServer's constructor).
  const auto began = Clock::now();
  const auto deadline = began + options.request_deadline;
  const auto header_deadline = std::min(deadline, began + options.header_deadline);
  std::string buffer;
  std::optional<std::size_t> header_end;
  while (!(header_end = find_header_end(buffer))) {
    if (buffer.size() > kMaxHeaderBytes) return;
    if (!read_chunk(fd, buffer, header_deadline, options.read_timeout)) return;
  }
  auto head = parse_request_head(buffer);
  if (!head) return;

  // Refusals that need no body are answered before reading it: a body too large for its route,
  // a sign-in from an address made to wait.
  if (auto early = answer_before_body(runtime, head->method, head->path, client_address,
                                      head->content_length)) {
    write_response(fd, *early, head->method == "HEAD", options);
    drain_briefly(fd);
    return;
  }
  const auto length = static_cast<std::size_t>(head->content_length);
  std::string body = buffer.substr(head->body_offset);
  buffer.clear();
  while (body.size() < length) {
    if (!read_chunk(fd, body, deadline, options.read_timeout)) break;
  }
  if (body.size() > length) body.resize(length);

  Response response = route_request(runtime, options.files, *head, body, client_address);
  body.clear();
  body.shrink_to_fit();
  // Compressed here, on the connection's own thread, with no lock held.
  if (head->accepts_gzip) compress_response(response);
  write_response(fd, response, head->method == "HEAD", options);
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

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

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
      return "Impossible d'ouvrir le port Wi-Fi local : " + system_message(error);
  }
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
    return "Adresse locale indisponible : " + system_message(errno);
  }
  const int flags = ::fcntl(socket.get(), F_GETFL, 0);
  if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return "Configuration socket impossible : " + system_message(errno);
  }
  return Listener{std::move(socket), ntohs(bound.sin_port)};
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
    Socket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) continue;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) continue;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(80);
    ::inet_pton(AF_INET, target, &remote.sin_addr);
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) continue;
    sockaddr_in chosen{};
    socklen_t size = sizeof chosen;
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&chosen), &size) != 0) continue;
    if (chosen.sin_family != AF_INET || !announceable_address(ntohl(chosen.sin_addr.s_addr))) {
      continue;
    }
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &chosen.sin_addr, text, sizeof text) != nullptr) return text;
  }
  return "127.0.0.1";
}

Response route_request(WifiRuntime& runtime, const StaticFileSource& files, const RequestHead& head,
                       std::string_view body, std::string_view client_address) {
  if (head.method == "OPTIONS") return Response::text(204, kTextType, "");
  if (is_api_route(head.method, head.path)) {
    const ApiRequest request{head.method,       head.path,      head.query,
                             head.bearer_token, client_address, body};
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
  const int listener = shared.listener.get();
  std::unique_lock lock(shared.mutex, std::defer_lock);
  while (true) {
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    Socket connection(::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC));
    const int error = errno;
    lock.lock();
    if (shared.stopping) break;
    if (!connection.valid()) {
      // A whole idle lifetime went by: the thread ends, unless it is the last one accepting.
      if (error == EAGAIN || error == EWOULDBLOCK) {
        if (shared.accepting > 1) break;
      } else if (error != EINTR && error != ECONNABORTED) {
        // Out of descriptors or memory: give the system a moment.
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        continue;
      }
      lock.unlock();
      continue;
    }
    shared.accepting -= 1;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    const std::string address = text;
    auto& from_address = shared.per_address[address];
    if (shared.active >= options->max_connections ||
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
    const int fd = connection.get();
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
      try {
        handle_connection(runtime, *options, fd, address);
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
  // The connection threads block in accept(), the kernel waking one of them per connection; the
  // receive time-out bounds that wait, so that an idle thread can end.
  const int fd = listener.socket.get();
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category());
  }
  const timeval lifetime = as_timeval(options_->idle_thread_lifetime);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &lifetime, sizeof lifetime);
  // A connection is handed to accept() once its first bytes have arrived (or after a second
  // without any): the woken thread reads the request at once instead of sleeping again in poll().
  const int defer_seconds = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer_seconds, sizeof defer_seconds);
  // Inherited by every accepted connection, which saves two system calls per connection: a
  // blocked send gives up after the read time-out, and the answer's last small segment does not
  // wait for the client's delayed acknowledgement. Reads never block (see read_chunk).
  const timeval send_timeout = as_timeval(options_->read_timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);
  const int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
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
    // Every accept() waiting returns at once, and any later one fails; connecting is refused.
    // The descriptor is closed by the last connection thread to end, or here when none is left.
    ::shutdown(tracker_->listener.get(), SHUT_RDWR);
    if (tracker_->threads == 0) tracker_->listener = Socket();
  }
  closed_.store(true);
}

void LanServer::abort_connections() {
  stop_accepting();
  std::lock_guard lock(tracker_->mutex);
  for (int fd : tracker_->in_service) ::shutdown(fd, SHUT_RDWR);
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
