/*
 * Serves the carried UI and the host bridge over HTTP on the loopback address. open binds the
 * listener and starts one acceptor thread, which waits for connections in 200 ms slices until
 * stopping is set. Each accepted socket is answered on its own detached thread: it reads the head
 * and body under deadlines, builds a BrowserAppRequest and writes one answer with Connection:
 * close. answer_browser_app_request sends bridge POSTs through the host, origin and secret checks
 * to handle_bridge_message, and sends GET or HEAD requests to respond_to_app_request, adding the
 * bridge script to HTML pages. The shared State counts live connections under its mutex, and the
 * destructor waits on idle until that count reaches zero.
 */
#include "browser_app_server.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "host_bridge.hpp"
#include "kavori/common/hex.hpp"
#include "kavori/lan/http.hpp"
#include "kavori/lan/net.hpp"

namespace kavori {

namespace {

using Clock = std::chrono::steady_clock;

// When this many connections are already being answered, a new one is accepted and closed without
// an answer.
constexpr std::size_t kMaxConnections = 32;
// Each accept waits at most this long, which bounds how late the acceptor notices that stopping
// was set.
constexpr auto kAcceptSlice = std::chrono::milliseconds(200);
// Separate time limits, counted from accepting for the head and from the end of the head for the
// body, so a slow sender cannot hold a slot beyond them.
constexpr auto kHeaderDeadline = std::chrono::seconds(10);
constexpr auto kBodyDeadline = std::chrono::seconds(60);
constexpr auto kSendTimeout = std::chrono::seconds(30);

// Compares without stopping at the first difference, so that the time taken tells nothing
// about how much of a guess was right.
bool same_secret(std::string_view given, std::string_view expected) {
  // A length mismatch returns at once, which reveals only the length. An empty expected secret
  // refuses every guess, including an empty one.
  if (given.size() != expected.size() || expected.empty()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < given.size(); ++i) {
    // OR-ing the XOR of each byte pair keeps any difference set until the end, so the loop always
    // runs the full length.
    difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
  }
  return difference == 0;
}

bool exactly(const std::vector<std::string>& values, std::string_view expected) {
  // Exactly one value is required: a header that is missing, or sent twice even with both copies
  // right, is refused.
  return values.size() == 1 && values.front() == expected;
}

SchemeResponse json_answer(int status, std::string body) {
  SchemeResponse answer;
  answer.status = status;
  answer.reason = std::string(reason_phrase(status));
  answer.headers = {{"Content-Type", std::string(kJsonType)}, {"Cache-Control", "no-store"}};
  answer.body = std::move(body);
  return answer;
}

SchemeResponse refused(int status) {
  // Every bridge refusal carries the same fixed body, so only the status separates the 403 and 405
  // cases.
  return json_answer(status, R"({"ok":false,"error":")" + std::string(kBridgeRefusal) + "\"}");
}

SchemeResponse plain(int status) {
  SchemeResponse answer;
  answer.status = status;
  answer.reason = std::string(reason_phrase(status));
  answer.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"Cache-Control", "no-store"}};
  // The body repeats the reason phrase taken from reason_phrase, so a 404 reads the same in its
  // status line and its body.
  answer.body = answer.reason;
  return answer;
}

// The bridge script goes first in the head, so that it runs before any of the page's scripts.
void add_bridge_script(SchemeResponse& page) {
  const auto head = page.body.find("<head>");
  if (head == std::string::npos) return;
  // The script goes right after the first literal '<head>', six characters long. A page whose head
  // tag carries attributes or differs in case is left without the script.
  page.body.insert(head + 6, "<script>" + std::string(browser_bridge_script()) + "</script>");
}

bool is_html(const SchemeResponse& answer) {
  for (const auto& [name, value] : answer.headers) {
    // Only the first Content-Type header is looked at.
    if (name == "Content-Type") return value.starts_with("text/html");
  }
  return false;
}

std::string path_of(std::string_view target) {
  // Cuts at the first '?' or '#', so '/__kavori__/invoke?x' still matches the bridge path. The
  // path stays percent-encoded at this point.
  return std::string(target.substr(0, target.find_first_of("?#")));
}

}  // namespace

std::string BridgeEndpoint::host() const {
  return "127.0.0.1:" + std::to_string(port);
}

std::string BridgeEndpoint::origin() const {
  return "http://" + host();
}

std::string BridgeEndpoint::start_url() const {
  // The secret goes in the fragment, which browsers keep out of the requests they send, so the
  // page can only read it in script.
  return origin() + "/index.html#" + secret;
}

std::string make_bridge_secret() {
  // Thirty-two bytes give 64 digits; an empty result tells the caller that no randomness was
  // available.
  return random_lower_hex(32);
}

SchemeResponse answer_browser_app_request(const BridgeEndpoint& endpoint,
                                          const BrowserAppRequest& request,
                                          const CommandDispatcher& dispatcher) {
  // The Host check comes first, so it covers file requests as well as the bridge.
  if (!exactly(request.hosts, endpoint.host())) return refused(403);
  const std::string path = path_of(request.target);
  // The comparison is made on the still-encoded path, so a percent-encoded spelling of the bridge
  // path is handled as a file request.
  if (path == kBridgeInvokePath) {
    if (request.method != "POST") return refused(405);
    if (!exactly(request.origins, endpoint.origin())) return refused(403);
    // Exactly one secret header is allowed, compared against the launch secret in time that does
    // not depend on where it differs.
    if (request.secrets.size() != 1 || !same_secret(request.secrets.front(), endpoint.secret)) {
      return refused(403);
    }
    return json_answer(200, handle_bridge_message(dispatcher, request.body));
  }
  if (request.method != "GET" && request.method != "HEAD") return plain(405);
  // A target that does not start with '/', such as an absolute URL or '*', gets 404.
  if (!path.starts_with('/')) return plain(404);
  // The path is joined onto the app origin, so file requests here go through the same decoding,
  // lookup and dot-segment refusal as the window's scheme.
  SchemeResponse answer = respond_to_app_request(std::string(kAppOrigin) + path);
  // Only a successful HTML answer gets the script, so error answers are sent as they are.
  if (answer.status == 200 && is_html(answer)) add_bridge_script(answer);
  return answer;
}

// --- The listener ------------------------------------------------------------------------------

struct BrowserAppServer::State {
  BridgeEndpoint endpoint;
  // The dispatcher is not owned: the one passed to open must outlive the server.
  const CommandDispatcher* dispatcher = nullptr;
  Socket listener;
  std::thread acceptor;
  // Set by the destructor; the acceptor checks it before each accept.
  std::atomic<bool> stopping{false};
  std::mutex mutex;
  std::condition_variable idle;
  // Connections being answered, guarded by mutex. The idle condition is notified each time the
  // count drops.
  std::size_t connections = 0;
};

namespace {

// Reads what has come, waiting until `deadline`; false at the end of the stream, on failure or
// when the time is up.
bool read_more(net::NativeSocket fd, std::string& buffer, Clock::time_point deadline) {
  char chunk[16384];
  while (true) {
    // A positive result is data, zero is the end of the stream, and a negative result is an error
    // to examine.
    const long got = net::receive_available(fd, chunk, sizeof chunk);
    if (got > 0) {
      buffer.append(chunk, static_cast<std::size_t>(got));
      return true;
    }
    if (got == 0) return false;
    const int error = net::last_error();
    // Only a would-block or try-again error leads to waiting; any other error ends the read.
    if (!net::would_block(error) && !net::try_again(error)) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Waits for data no longer than the time left until the deadline. A timeout or a failed wait
    // ends the read, so the deadline bounds the whole loop rather than each wait.
    if (left <= 0 || net::wait_readable(fd, static_cast<int>(left)) <= 0) return false;
  }
}

void send_all(net::NativeSocket fd, std::string_view head, std::string_view body) {
  std::string_view pieces[2] = {head, body};
  // Index of the first piece still to send; an empty head starts the send at the body.
  std::size_t first = pieces[0].empty() ? 1 : 0;
  while (first < 2) {
    // Sends both remaining pieces in one call, so the count sent may end inside either piece.
    const long sent = net::send(fd, pieces + first, 2 - first);
    if (sent < 0) {
      // A would-block error retries at once; any other failure drops the rest of the answer
      // without notice.
      if (net::would_block(net::last_error())) continue;
      return;
    }
    auto left = static_cast<std::size_t>(sent);
    // Skips the pieces the count fully covers, then trims the partly sent one. For example, with a
    // 100-byte head and a 50-byte body, a send of 120 bytes leaves the body's last 30 bytes.
    while (first < 2 && left >= pieces[first].size()) {
      left -= pieces[first].size();
      ++first;
    }
    if (first < 2) pieces[first].remove_prefix(left);
    while (first < 2 && pieces[first].empty()) ++first;
  }
}

void write_answer(net::NativeSocket fd, const SchemeResponse& answer, bool head_only) {
  std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " + answer.reason + "\r\n";
  for (const auto& [name, value] : answer.headers) head += name + ": " + value + "\r\n";
  // Content-Length gives the body's size even for HEAD, where the body itself is not sent.
  head += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
  // Each connection carries exactly one request and one answer.
  head += "Connection: close\r\n\r\n";
  send_all(fd, head, head_only ? std::string_view() : std::string_view(answer.body));
}

std::vector<std::string> copies(const std::vector<std::string_view>& values) {
  // Copies the views into strings, because they point into the buffer that is cleared below.
  return {values.begin(), values.end()};
}

void answer_connection(const BrowserAppServer::State& state, net::NativeSocket fd) {
  std::string buffer;
  const auto header_deadline = Clock::now() + kHeaderDeadline;
  // Reads until the blank line that ends the head. It gives up without answering past
  // kMaxHeaderBytes or at the header deadline.
  while (!find_header_end(buffer)) {
    if (buffer.size() > kMaxHeaderBytes) return;
    if (!read_more(fd, buffer, header_deadline)) return;
  }
  const auto head = parse_request_head(buffer);
  if (!head) return;
  BrowserAppRequest request;
  request.method = head->method;
  // The raw target is taken from the request line as sent, between its first and second space.
  const std::string_view request_line = std::string_view(buffer).substr(0, buffer.find("\r\n"));
  const auto first_space = request_line.find(' ');
  const auto second_space = request_line.find(' ', first_space + 1);
  if (first_space == std::string_view::npos) return;
  // If there is no second space, the length wraps around and substr takes the rest of the line.
  request.target =
      std::string(request_line.substr(first_space + 1, second_space - first_space - 1));
  request.hosts = copies(header_values(buffer, "Host"));
  request.origins = copies(header_values(buffer, "Origin"));
  request.secrets = copies(header_values(buffer, kBridgeSecretHeader));
  // A declared body that is too large gets 413 before any of it is read.
  if (head->content_length > kMaxBridgeBodyBytes) {
    write_answer(fd, plain(413), false);
    return;
  }
  const auto length = static_cast<std::size_t>(head->content_length);
  // Bytes that arrived with the head start the body. Reading goes on until the declared length,
  // and anything beyond it is cut off below.
  request.body = buffer.substr(head->body_offset);
  buffer.clear();
  const auto body_deadline = Clock::now() + kBodyDeadline;
  while (request.body.size() < length) {
    if (!read_more(fd, request.body, body_deadline)) return;
  }
  request.body.resize(length);
  const SchemeResponse answer =
      answer_browser_app_request(state.endpoint, request, *state.dispatcher);
  // HEAD gets the same head, Content-Length included, with no body.
  write_answer(fd, answer, request.method == "HEAD");
}

void accept_until_stopped(BrowserAppServer::State& state, net::NativeSocket listener) {
  while (!state.stopping.load()) {
    net::Accepted accepted = net::accept_connection(listener, kAcceptSlice);
    // A timed-out slice or a failed accept just loops back to check stopping.
    if (!accepted.socket.valid()) continue;
    std::unique_lock lock(state.mutex);
    // Continuing the loop releases the lock, and dropping 'accepted' at the end of the pass closes
    // the socket.
    if (state.connections >= kMaxConnections) continue;  // closed unanswered
    state.connections += 1;
    lock.unlock();
    // Shared, so the connection thread keeps the socket after this pass of the loop ends.
    auto connection = std::make_shared<Socket>(std::move(accepted.socket));
    // Takes the connection off the count and wakes the destructor. It runs once for each counted
    // connection: on its thread, or here if the thread cannot start.
    const auto finished = [&state] {
      std::lock_guard done(state.mutex);
      state.connections -= 1;
      state.idle.notify_all();
    };
    try {
      // State is captured by reference. The destructor waits for the count to reach zero, which
      // keeps State alive until every thread has called finished.
      std::thread([&state, connection, finished] {
        net::prepare_connection(connection->get(), kSendTimeout);
        try {
          answer_connection(state, connection->get());
        } catch (...) {
          // The page loses this answer; the shell goes on.
        }
        *connection = Socket();
        // The socket is closed before the count drops, so the destructor never returns while a
        // connection is still open.
        finished();
      }).detach();
    } catch (const std::system_error&) {
      finished();
    }
  }
}

}  // namespace

BrowserAppServer::BrowserAppServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::variant<std::unique_ptr<BrowserAppServer>, std::string> BrowserAppServer::open(
    BridgeEndpoint endpoint, const CommandDispatcher& dispatcher) {
  // Builds the French failure text that names the port and adds the system's message for the
  // error.
  const auto failure = [&endpoint](int error) {
    return "le port local " + std::to_string(endpoint.port) +
           " de cet ordinateur est déjà utilisé par un autre programme, ou ne peut pas être "
           "ouvert (" +
           net::error_message(error) + ")";
  };
  if (!net::start_up()) return failure(net::last_error());
  Socket listener(net::open_stream());
  if (!listener.valid() || !net::bind_loopback_listener(listener.get(), endpoint.port) ||
      !net::prepare_listener(listener.get(), kAcceptSlice, kSendTimeout)) {
    // last_error is read right after the failing step, so the message describes that step.
    return failure(net::last_error());
  }
  auto state = std::make_unique<State>();
  state->endpoint = std::move(endpoint);
  state->dispatcher = &dispatcher;
  state->listener = std::move(listener);
  // The reference and the native handle are taken before the unique_ptr moves into the server. The
  // State object itself stays where it is, so the acceptor's reference remains valid.
  State& shared = *state;
  const net::NativeSocket native = shared.listener.get();
  shared.acceptor = std::thread([&shared, native] { accept_until_stopped(shared, native); });
  return std::unique_ptr<BrowserAppServer>(new BrowserAppServer(std::move(state)));
}

BrowserAppServer::~BrowserAppServer() {
  // stopping is set first, so the acceptor leaves its loop after at most one more accept.
  state_->stopping.store(true);
  {
    std::lock_guard lock(state_->mutex);
    // The listener is stopped while holding the mutex that also guards the connection count.
    net::stop_listening(state_->listener);
  }
  // The acceptor is joined before the listener socket is released, because it still uses the
  // native handle.
  if (state_->acceptor.joinable()) state_->acceptor.join();
  state_->listener = Socket();
  std::unique_lock lock(state_->mutex);
  // Blocks until every connection thread has called finished, so State, which those threads refer
  // to, outlives them.
  state_->idle.wait(lock, [&] { return state_->connections == 0; });
}

const BridgeEndpoint& BrowserAppServer::endpoint() const {
  return state_->endpoint;
}

}  // namespace kavori
