// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on

#include <algorithm>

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

bool set_blocking(NativeSocket socket, bool blocking) {
  u_long non_blocking = blocking ? 0 : 1;
  return ::ioctlsocket(socket, FIONBIO, &non_blocking) == 0;
}

// Waits on the system's poll; false when the time ran out or the poll failed.
bool poll_for(NativeSocket socket, short events, int timeout_ms) {
  WSAPOLLFD entry{};
  entry.fd = socket;
  entry.events = events;
  return ::WSAPoll(&entry, 1, timeout_ms) > 0;
}

// Waits on a connection go by in short slices. Neither a send time-out nor shutdown() is sure
// to end a call blocked on a socket (under wine neither does): a connection therefore stays
// non-blocking, and each slice ends with a look at the socket, which a shutdown() made from
// another thread turns into an error at once.
constexpr int kSliceMs = 100;

std::chrono::milliseconds send_timeout_of(NativeSocket socket) {
  DWORD value = 0;
  int size = sizeof value;
  if (::getsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<char*>(&value), &size) != 0) {
    return std::chrono::milliseconds(0);
  }
  return std::chrono::milliseconds(value);
}

void set_no_delay(NativeSocket socket) {
  const BOOL yes = TRUE;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
}

}  // namespace

bool start_up() {
  // Winsock counts its start-ups; one for the whole life of the process is enough, and it is
  // never undone: sockets may be closed by threads still running at exit.
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

int last_error() {
  return ::WSAGetLastError();
}

std::string error_message(int code) {
  return native_system_message(static_cast<unsigned long>(code));
}

bool would_block(int code) {
  return code == WSAEWOULDBLOCK;
}

bool try_again(int code) {
  return code == WSAEINTR || code == WSAECONNRESET || code == WSAECONNABORTED;
}

NativeSocket open_stream() {
  start_up();
  // Winsock sockets are not inherited unless asked for. Every stream socket is non-blocking
  // (see kSliceMs); the calls below wait as their Linux forms do.
  const NativeSocket socket =
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket != kNoSocket) set_blocking(socket, false);
  return socket;
}

NativeSocket open_datagram() {
  start_up();
  return ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}

void close(NativeSocket socket) {
  ::closesocket(socket);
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
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    return true;
  }
  if (last_error() != WSAEWOULDBLOCK) return false;
  // Done once the socket is writable, or failed once it shows an error.
  WSAPOLLFD entry{};
  entry.fd = socket;
  entry.events = POLLWRNORM;
  if (::WSAPoll(&entry, 1, 30000) <= 0) {
    ::WSASetLastError(WSAETIMEDOUT);
    return false;
  }
  int error = 0;
  int size = sizeof error;
  ::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
  if (error != 0) {
    ::WSASetLastError(error);
    return false;
  }
  return true;
}

std::optional<Endpoint> local_endpoint(NativeSocket socket) {
  sockaddr_in address{};
  int size = sizeof address;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
      address.sin_family != AF_INET) {
    return std::nullopt;
  }
  return Endpoint{ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
}

int wait_readable(NativeSocket socket, int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    WSAPOLLFD entry{};
    entry.fd = socket;
    entry.events = POLLRDNORM;
    const int ready =
        ::WSAPoll(&entry, 1, static_cast<int>(std::clamp<long long>(left, 0, kSliceMs)));
    if (ready < 0) return -1;
    if (ready > 0) return 1;
    // Data, the end of the stream or an error (a local shutdown among them) all make the read
    // return at once.
    char byte = 0;
    if (::recv(socket, &byte, 1, MSG_PEEK) >= 0 || last_error() != WSAEWOULDBLOCK) return 1;
    if (left <= 0) return 0;
  }
}

long receive(NativeSocket socket, char* buffer, std::size_t size) {
  return ::recv(socket, buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
}

long receive_available(NativeSocket socket, char* buffer, std::size_t size) {
  // Stream sockets are non-blocking here: any read returns at once.
  return receive(socket, buffer, size);
}

long send(NativeSocket socket, const std::string_view* pieces, std::size_t count) {
  WSABUF buffers[64];
  if (count > 64) count = 64;
  for (std::size_t i = 0; i < count; ++i) {
    buffers[i].buf = const_cast<char*>(pieces[i].data());
    buffers[i].len = static_cast<ULONG>(pieces[i].size());
  }
  using Clock = std::chrono::steady_clock;
  const auto timeout = send_timeout_of(socket);
  const auto began = Clock::now();
  for (;;) {
    DWORD sent = 0;
    if (::WSASend(socket, buffers, static_cast<DWORD>(count), &sent, 0, nullptr, nullptr) == 0) {
      return static_cast<long>(sent);
    }
    if (last_error() != WSAEWOULDBLOCK) return -1;
    // A non-blocking connection: wait for room, as a blocking send would, up to its time-out.
    if (timeout.count() > 0 && Clock::now() - began >= timeout) {
      ::WSASetLastError(WSAETIMEDOUT);
      return -1;
    }
    poll_for(socket, POLLWRNORM, kSliceMs);
  }
}

long send_now(NativeSocket socket, std::string_view bytes) {
  // Only ever used on a connection still non-blocking from its listener.
  return ::send(socket, bytes.data(), static_cast<int>(bytes.size()), 0);
}

void set_send_timeout(NativeSocket socket, std::chrono::milliseconds timeout) {
  // Milliseconds in a DWORD here, where Linux takes a timeval. send() reads it back for the
  // non-blocking connections.
  const DWORD value = static_cast<DWORD>(timeout.count());
  ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&value),
               sizeof value);
}

void set_receive_buffer(NativeSocket socket, int bytes) {
  ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
}

void shutdown_write(NativeSocket socket) {
  ::shutdown(socket, SD_SEND);
}

void shutdown_both(NativeSocket socket) {
  ::shutdown(socket, SD_BOTH);
}

bool bind_listener(NativeSocket socket, std::uint16_t port) {
  // Without it, SO_REUSEADDR or not, another process could bind the same port and take some of
  // the connections. Windows lets a restart rebind over TIME_WAIT connections anyway.
  const BOOL yes = TRUE;
  ::setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof yes);
  return bind(socket, Endpoint{INADDR_ANY, port}) && ::listen(socket, SOMAXCONN) == 0;
}

bool bind_loopback_listener(NativeSocket socket, std::uint16_t port) {
  const BOOL yes = TRUE;
  ::setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof yes);
  return bind(socket, Endpoint{INADDR_LOOPBACK, port}) && ::listen(socket, SOMAXCONN) == 0;
}

bool prepare_listener(NativeSocket listener, std::chrono::milliseconds, std::chrono::milliseconds) {
  // A receive time-out does not end accept() on Windows: the threads wait in WSAPoll() with their
  // idle time instead, then accept without blocking (another thread may have taken the
  // connection meanwhile).
  return set_blocking(listener, false);
}

Accepted accept_connection(NativeSocket listener, std::chrono::milliseconds idle_wait) {
  Accepted accepted;
  // Closing the listener (stop_listening) ends this wait.
  WSAPOLLFD entry{};
  entry.fd = listener;
  entry.events = POLLRDNORM;
  const int ready = ::WSAPoll(&entry, 1, static_cast<int>(idle_wait.count()));
  if (ready <= 0) {
    accepted.error = ready == 0 ? WSAEWOULDBLOCK : last_error();
    return accepted;
  }
  sockaddr_in peer{};
  int size = sizeof peer;
  accepted.socket = Socket(::accept(listener, reinterpret_cast<sockaddr*>(&peer), &size));
  if (!accepted.socket.valid()) {
    // Taken by another thread: not an idle wait, so wait again.
    const int error = last_error();
    accepted.error = error == WSAEWOULDBLOCK ? WSAEINTR : error;
    return accepted;
  }
  accepted.peer = ntohl(peer.sin_addr.s_addr);
  return accepted;
}

void prepare_connection(NativeSocket connection, std::chrono::milliseconds send_timeout) {
  // The connection keeps the listener's non-blocking mode (see kSliceMs); neither option is
  // inherited here as it is on Linux.
  set_send_timeout(connection, send_timeout);
  set_no_delay(connection);
}

void stop_listening(Socket& listener) {
  // Neither shutdown() nor a time-out wakes a thread waiting on a listener: closing it does.
  listener = Socket();
}

}  // namespace kavori::net
