// The browser-app shell's listener: the carried UI and the host bridge, on 127.0.0.1 only.
//
// The page is an ordinary web page in the system's browser, so the bridge is an HTTP endpoint
// that any local program or any page open in any browser could try to reach. Each command
// therefore has to show, together:
//   - `Host: 127.0.0.1:<port>`, exactly once: a page whose name was made to point at 127.0.0.1
//     (DNS rebinding) sends its own name there;
//   - `Origin: http://127.0.0.1:<port>`, exactly once: another local page sends its own origin;
//   - the secret drawn at this launch, which only the window opened by this launch was given.
// The LAN server never answers this path: it has no route for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app_scheme.hpp"
#include "command_dispatcher.hpp"

namespace kavori {

// Fixed, because the browser keys IndexedDB by origin: another port would show the user an
// empty application. Outside the LAN server's search range (47820 to 47829).
inline constexpr std::uint16_t kBrowserAppPort = 47840;
inline constexpr std::string_view kBridgeInvokePath = "/__kavori__/invoke";
inline constexpr std::string_view kBridgeSecretHeader = "X-Kavori-Secret";
// A file travels in pieces of 4 MiB of base64 (the UI's file output): room for one and its
// envelope.
inline constexpr std::size_t kMaxBridgeBodyBytes = 16u << 20;
inline constexpr std::string_view kBridgeRefusal = "Appel hôte refusé";

struct BridgeEndpoint {
  std::uint16_t port = kBrowserAppPort;
  std::string secret;  // 64 lower-case hexadecimal digits

  std::string host() const;       // "127.0.0.1:<port>"
  std::string origin() const;     // "http://127.0.0.1:<port>"
  std::string start_url() const;  // the start page, the secret in its fragment
};

// A secret for one launch: 32 random bytes in hexadecimal; empty when the system has none.
std::string make_bridge_secret();

// What an answer depends on, read from one request.
struct BrowserAppRequest {
  std::string method;
  std::string target;  // as sent, percent-encoded, query included
  std::vector<std::string> hosts;
  std::vector<std::string> origins;
  std::vector<std::string> secrets;
  std::string body;
};

// GET and HEAD: the carried files, an HTML page with the bridge script in its head. POST to
// kBridgeInvokePath: one command, answered as the WebKit window's bridge answers it. Anything
// else, or a caller that fails a check above, is refused (403 with kBridgeRefusal for the bridge).
SchemeResponse answer_browser_app_request(const BridgeEndpoint& endpoint,
                                          const BrowserAppRequest& request,
                                          const CommandDispatcher& dispatcher);

// Serves `endpoint` until destroyed, each connection on a thread of its own (commands may take a
// while, and the page may run several at once).
class BrowserAppServer {
 public:
  // The server, or the French text saying why the port could not be opened.
  static std::variant<std::unique_ptr<BrowserAppServer>, std::string> open(
      BridgeEndpoint endpoint, const CommandDispatcher& dispatcher);
  // Stops accepting and waits for the connections being answered.
  ~BrowserAppServer();
  BrowserAppServer(const BrowserAppServer&) = delete;
  BrowserAppServer& operator=(const BrowserAppServer&) = delete;

  const BridgeEndpoint& endpoint() const;

  struct State;

 private:
  explicit BrowserAppServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kavori
