// The socket calls of the LAN server and of its tests, with one file per platform
// (net_posix.cpp, net_windows.cpp). Calls report failure by their result; the code of the error
// is then last_error(), read at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kavori {

namespace net {

#ifdef _WIN32
using NativeSocket = std::uintptr_t;  // Winsock's SOCKET
inline constexpr NativeSocket kNoSocket = ~NativeSocket{0};
#else
using NativeSocket = int;
inline constexpr NativeSocket kNoSocket = -1;
#endif

// Readies the system's sockets for this process (Winsock's start-up; nothing on Linux). Safe to
// call from any thread, any number of times; false when sockets cannot be used.
bool start_up();

// The code of the last failed call of this thread, and its French text.
int last_error();
std::string error_message(int code);
// The call would have had to wait (a non-blocking socket, or a wait that ran out).
bool would_block(int code);
// Interrupted by a signal, or the connection went away before it was accepted: try again.
bool try_again(int code);

// IPv4 stream and datagram sockets, not inherited by the programs the process starts. Stream
// sockets are non-blocking on Windows, where a blocked call cannot be relied on to end.
NativeSocket open_stream();
NativeSocket open_datagram();
void close(NativeSocket socket);

struct Endpoint {
  std::uint32_t address = 0;  // host byte order
  std::uint16_t port = 0;
};

// "a.b.c.d" to an address in host byte order, and back.
std::optional<std::uint32_t> parse_ipv4(const char* text);
std::string ipv4_text(std::uint32_t address);

bool bind(NativeSocket socket, Endpoint endpoint);
bool connect(NativeSocket socket, Endpoint endpoint);
std::optional<Endpoint> local_endpoint(NativeSocket socket);

// Waits until a read would not block (data, end of stream or error) for at most `timeout_ms`:
// 1 when readable, 0 when the time ran out, -1 on failure. Interruptions are waited through.
int wait_readable(NativeSocket socket, int timeout_ms);

// One read: the byte count, 0 at the end of the stream, -1 on failure. It waits on Linux; on
// Windows, where stream sockets are non-blocking, call it once wait_readable() said so.
long receive(NativeSocket socket, char* buffer, std::size_t size);
// One read that never waits: -1 with would_block(last_error()) when nothing has arrived.
long receive_available(NativeSocket socket, char* buffer, std::size_t size);
// Sends from the pieces in order, as much as one call takes; never raises a signal when the peer
// has gone. The byte count, or -1.
long send(NativeSocket socket, const std::string_view* pieces, std::size_t count);
// One send that never waits and never raises a signal; for answers that fit any socket buffer.
long send_now(NativeSocket socket, std::string_view bytes);
// A blocked send gives up after `timeout`.
void set_send_timeout(NativeSocket socket, std::chrono::milliseconds timeout);
void set_receive_buffer(NativeSocket socket, int bytes);
void shutdown_write(NativeSocket socket);
void shutdown_both(NativeSocket socket);

}  // namespace net

// Owns one socket.
class Socket {
 public:
  Socket() = default;
  explicit Socket(net::NativeSocket socket) : socket_(socket) {}
  ~Socket() {
    if (valid()) net::close(socket_);
  }
  Socket(Socket&& other) noexcept : socket_(std::exchange(other.socket_, net::kNoSocket)) {}
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) {
      if (valid()) net::close(socket_);
      socket_ = std::exchange(other.socket_, net::kNoSocket);
    }
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  net::NativeSocket get() const { return socket_; }
  bool valid() const { return socket_ != net::kNoSocket; }

 private:
  net::NativeSocket socket_ = net::kNoSocket;
};

namespace net {

// --- The listening socket of the LAN server ------------------------------------------------

// Binds 0.0.0.0:`port` and listens. A restart may rebind while old connections linger, but no
// other process may take the port while this one listens (Windows would let a second socket
// share it unless told otherwise).
bool bind_listener(NativeSocket socket, std::uint16_t port);

// The same on 127.0.0.1 only: what no other device can reach (the desktop's own bridge).
bool bind_loopback_listener(NativeSocket socket, std::uint16_t port);

// Sets the listener up for accept_connection(): connection threads wait in it for at most
// `idle_wait`; every accepted connection gives up a blocked send after `send_timeout` and sends
// its small segments at once.
bool prepare_listener(NativeSocket listener, std::chrono::milliseconds idle_wait,
                      std::chrono::milliseconds send_timeout);

struct Accepted {
  Socket socket;           // not valid on failure
  std::uint32_t peer = 0;  // host byte order
  int error = 0;           // would_block(error) when `idle_wait` passed without a connection
};

// Waits for one connection for at most the listener's idle wait. Several threads may wait on one
// listener; each connection goes to one of them.
Accepted accept_connection(NativeSocket listener, std::chrono::milliseconds idle_wait);

// Readies an accepted connection to be answered: what prepare_listener() promised.
void prepare_connection(NativeSocket connection, std::chrono::milliseconds send_timeout);

// Ends every accept_connection() waiting on `listener` and makes later ones fail; connecting is
// refused from then on. On Linux the socket stays open, to be closed when no thread can use it
// any more; Windows has no other way than closing it, and `listener` is then empty.
void stop_listening(Socket& listener);

}  // namespace net

}  // namespace kavori
