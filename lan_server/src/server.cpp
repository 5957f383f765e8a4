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

int remaining_ms(Clock::time_point deadline, std::chrono::milliseconds cap) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min(left, cap).count());
}

// A connection beyond the limits: a 503 (it fits any socket buffer), then the write side is
// closed; the socket lingers briefly in the accept loop so that the request being sent is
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

// One read of at most 4096 bytes; false on failure, end of stream or time-out.
bool read_chunk(int fd, std::string& buffer, Clock::time_point deadline,
                std::chrono::milliseconds timeout) {
  const int wait = remaining_ms(deadline, timeout);
  if (wait <= 0) return false;
  pollfd entry{fd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, wait);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  char chunk[4096];
  ssize_t got;
  do {
    got = ::recv(fd, chunk, sizeof chunk, 0);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return false;
  buffer.append(chunk, static_cast<std::size_t>(got));
  return true;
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
  const auto timeout_ms = options.read_timeout.count();
  timeval timeout{static_cast<time_t>(timeout_ms / 1000),
                  static_cast<suseconds_t>((timeout_ms % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  // The answer's last small segment must not wait for the client's delayed acknowledgement.
  const int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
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

LanServer::LanServer(WifiRuntime& runtime, Listener listener, LanServerOptions options)
    : runtime_(runtime), port_(listener.port), tracker_(std::make_shared<Tracker>()) {
  if (!options.start_thread) options.start_thread = start_detached;
  options_ = std::make_shared<const LanServerOptions>(std::move(options));
  accept_thread_ = std::thread(
      [this, socket = std::move(listener.socket)]() mutable { accept_loop(std::move(socket)); });
}

LanServer::~LanServer() {
  stopping_.store(true);
  if (accept_thread_.joinable()) accept_thread_.join();
  std::unique_lock lock(tracker_->mutex);
  tracker_->stopping = true;
  tracker_->work.notify_all();
  // Queued connections are still answered; then every worker leaves.
  tracker_->idle.wait(lock, [&] { return tracker_->workers == 0 && tracker_->active == 0; });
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

void LanServer::abort_connections() {
  stopping_.store(true);
  std::lock_guard lock(tracker_->mutex);
  for (int fd : tracker_->in_service) ::shutdown(fd, SHUT_RDWR);
  tracker_->active -= tracker_->queue.size();
  for (const auto& job : tracker_->queue) release_address(*tracker_, job->address);
  tracker_->queue.clear();
  tracker_->idle.notify_all();
}

namespace {

void run_worker(WifiRuntime& runtime, const std::shared_ptr<const LanServerOptions>& options,
                const std::shared_ptr<LanServer::Tracker>& tracker,
                std::shared_ptr<LanServer::Job> job) {
  // The tracker's lock is taken once before a connection and once after it: with a connection
  // per request, every extra hand-over of this lock showed as threads waiting on each other.
  std::unique_lock lock(tracker->mutex);
  while (true) {
    if (job) {
      const int fd = job->socket.get();
      tracker->in_service.insert(fd);
      lock.unlock();
      try {
        handle_connection(runtime, *options, fd, job->address);
      } catch (...) {
        // A connection thread must never end the process; the client just loses its answer.
      }
      lock.lock();
      // Forgotten as it is closed, so that an abort never touches a reused descriptor.
      tracker->in_service.erase(fd);
      job->socket = Socket();
      release_address(*tracker, job->address);
      job.reset();
      tracker->active -= 1;
      tracker->idle.notify_all();
    }
    tracker->idle_workers += 1;
    tracker->work.wait_for(lock, options->idle_thread_lifetime,
                           [&] { return !tracker->queue.empty() || tracker->stopping; });
    tracker->idle_workers -= 1;
    if (!tracker->queue.empty()) {
      job = std::move(tracker->queue.front());
      tracker->queue.pop_front();
      continue;
    }
    tracker->workers -= 1;
    tracker->idle.notify_all();
    return;
  }
}

}  // namespace

bool LanServer::dispatch(Socket& connection, std::string address) {
  std::shared_ptr<Job> job;
  bool queued = false;
  {
    std::lock_guard lock(tracker_->mutex);
    auto& from_address = tracker_->per_address[address];
    if (tracker_->active >= options_->max_connections ||
        from_address >= options_->max_connections_per_address) {
      if (from_address == 0) tracker_->per_address.erase(address);
      return false;
    }
    from_address += 1;
    tracker_->active += 1;
    job = std::make_shared<Job>(Job{std::move(connection), std::move(address)});
    queued = tracker_->idle_workers > tracker_->queue.size();
    if (queued) {
      tracker_->queue.push_back(std::move(job));
    } else {
      tracker_->workers += 1;
    }
  }
  if (queued) {
    // Woken after the lock is released, so that the worker does not wake only to wait for it.
    tracker_->work.notify_one();
    return true;
  }
  bool started = false;
  try {
    started = options_->start_thread([&runtime = runtime_, options = options_, tracker = tracker_,
                                      job]() { run_worker(runtime, options, tracker, job); });
  } catch (...) {
    started = false;
  }
  if (!started) {
    // No thread for this connection: it is closed and the server goes on.
    job->socket = Socket();
    std::lock_guard lock(tracker_->mutex);
    release_address(*tracker_, job->address);
    tracker_->workers -= 1;
    tracker_->active -= 1;
    tracker_->idle.notify_all();
  }
  return true;
}

void LanServer::accept_loop(Socket listener) {
  struct Refused {
    Socket socket;
    Clock::time_point until;
  };
  std::deque<Refused> refused;
  constexpr std::size_t kMaxRefused = 256;
  while (runtime_.running.load() && !stopping_.load()) {
    const auto now = Clock::now();
    std::erase_if(refused, [&](Refused& entry) {
      return now >= entry.until || !drain_available(entry.socket.get());
    });
    pollfd entry{listener.get(), POLLIN, 0};
    const int ready = ::poll(&entry, 1, 30);
    if (ready < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(60));
    if (ready <= 0) continue;
    // Take every connection already waiting before polling again.
    for (int taken = 0; taken < 64; ++taken) {
      sockaddr_in peer{};
      socklen_t size = sizeof peer;
      Socket connection(
          ::accept4(listener.get(), reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC));
      if (!connection.valid()) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          std::this_thread::sleep_for(std::chrono::milliseconds(60));
        }
        break;
      }
      char text[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
      if (!dispatch(connection, text)) {
        answer_busy(connection.get());
        if (refused.size() >= kMaxRefused) refused.pop_front();
        refused.push_back({std::move(connection), Clock::now() + std::chrono::milliseconds(500)});
      }
    }
  }
  listener = Socket();
  closed_.store(true);
}

}  // namespace kavori
