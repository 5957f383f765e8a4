#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "kavori/common/system_error.hpp"
#include "kavori/lan/net.hpp"

namespace kavori::net {

namespace {

sockaddr_in to_address(Endpoint endpoint) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(endpoint.address);
  address.sin_port = htons(endpoint.port);
  return address;
}

timeval as_timeval(std::chrono::milliseconds duration) {
  const auto ms = duration.count();
  return timeval{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
}

bool set_blocking(NativeSocket socket, bool blocking) {
  const int flags = ::fcntl(socket, F_GETFL, 0);
  if (flags < 0) return false;
  return ::fcntl(socket, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

}  // namespace

bool start_up() {
  return true;
}

int last_error() {
  return errno;
}

std::string error_message(int code) {
  return system_message(code);
}

bool would_block(int code) {
  return code == EAGAIN || code == EWOULDBLOCK;
}

bool try_again(int code) {
  return code == EINTR || code == ECONNABORTED;
}

NativeSocket open_stream() {
  return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

NativeSocket open_datagram() {
  return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

void close(NativeSocket socket) {
  ::close(socket);
}

std::optional<std::uint32_t> parse_ipv4(const char* text) {
  in_addr address{};
  if (::inet_pton(AF_INET, text, &address) != 1) return std::nullopt;
  return ntohl(address.s_addr);
}

std::string ipv4_text(std::uint32_t address) {
  in_addr value{};
  value.s_addr = htonl(address);
  char text[INET_ADDRSTRLEN] = {};
  return ::inet_ntop(AF_INET, &value, text, sizeof text) != nullptr ? text : "";
}

bool bind(NativeSocket socket, Endpoint endpoint) {
  const sockaddr_in address = to_address(endpoint);
  return ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool connect(NativeSocket socket, Endpoint endpoint) {
  const sockaddr_in address = to_address(endpoint);
  return ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

std::optional<Endpoint> local_endpoint(NativeSocket socket) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
      address.sin_family != AF_INET) {
    return std::nullopt;
  }
  return Endpoint{ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
}

int wait_readable(NativeSocket socket, int timeout_ms) {
  pollfd entry{socket, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  return ready < 0 ? -1 : (ready > 0 ? 1 : 0);
}

long receive(NativeSocket socket, char* buffer, std::size_t size) {
  return ::recv(socket, buffer, size, 0);
}

long receive_available(NativeSocket socket, char* buffer, std::size_t size) {
  return ::recv(socket, buffer, size, MSG_DONTWAIT);
}

long send(NativeSocket socket, const std::string_view* pieces, std::size_t count) {
  iovec vectors[64];
  if (count > 64) count = 64;
  for (std::size_t i = 0; i < count; ++i) {
    vectors[i].iov_base = const_cast<char*>(pieces[i].data());
    vectors[i].iov_len = pieces[i].size();
  }
  msghdr message{};
  message.msg_iov = vectors;
  message.msg_iovlen = count;
  return ::sendmsg(socket, &message, MSG_NOSIGNAL);
}

long send_now(NativeSocket socket, std::string_view bytes) {
  return ::send(socket, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

void set_send_timeout(NativeSocket socket, std::chrono::milliseconds timeout) {
  const timeval value = as_timeval(timeout);
  ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

void set_receive_buffer(NativeSocket socket, int bytes) {
  ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

void shutdown_write(NativeSocket socket) {
  ::shutdown(socket, SHUT_WR);
}

void shutdown_both(NativeSocket socket) {
  ::shutdown(socket, SHUT_RDWR);
}

bool bind_listener(NativeSocket socket, std::uint16_t port) {
  // Lets a restart rebind while old connections linger in TIME_WAIT; a listening socket
  // still refuses a second bind.
  const int yes = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  return bind(socket, Endpoint{INADDR_ANY, port}) && ::listen(socket, SOMAXCONN) == 0;
}

bool bind_loopback_listener(NativeSocket socket, std::uint16_t port) {
  const int yes = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  return bind(socket, Endpoint{INADDR_LOOPBACK, port}) && ::listen(socket, SOMAXCONN) == 0;
}

bool prepare_listener(NativeSocket listener, std::chrono::milliseconds idle_wait,
                      std::chrono::milliseconds send_timeout) {
  // The connection threads block in accept(), the kernel waking one of them per connection (a
  // poll() would wake them all); the receive time-out bounds that wait, so that an idle thread
  // can end.
  if (!set_blocking(listener, true)) return false;
  const timeval lifetime = as_timeval(idle_wait);
  ::setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &lifetime, sizeof lifetime);
  // A connection is handed to accept() once its first bytes have arrived (or after a second
  // without any): the woken thread reads the request at once instead of sleeping again in poll().
  const int defer_seconds = 1;
  ::setsockopt(listener, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer_seconds, sizeof defer_seconds);
  // Inherited by every accepted connection, which saves two system calls per connection: a
  // blocked send gives up after the time-out, and the answer's last small segment does not wait
  // for the client's delayed acknowledgement.
  set_send_timeout(listener, send_timeout);
  const int yes = 1;
  ::setsockopt(listener, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  return true;
}

Accepted accept_connection(NativeSocket listener, std::chrono::milliseconds) {
  sockaddr_in peer{};
  socklen_t size = sizeof peer;
  Accepted accepted;
  accepted.socket =
      Socket(::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC));
  accepted.error = accepted.socket.valid() ? 0 : errno;
  accepted.peer = ntohl(peer.sin_addr.s_addr);
  return accepted;
}

void prepare_connection(NativeSocket, std::chrono::milliseconds) {
  // Everything comes from the listener.
}

void stop_listening(Socket& listener) {
  // Every accept() waiting returns at once, and any later one fails. The descriptor stays open
  // until no thread can use it, so that its number is never reused under a waiting thread.
  if (listener.valid()) ::shutdown(listener.get(), SHUT_RDWR);
}

}  // namespace kavori::net
