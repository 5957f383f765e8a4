// The browser-app shell's loopback listener: who may call the host, and what the page gets.
#include "browser_app_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "browser_launch.hpp"
#include "host_bridge.hpp"
#include "kavori/common/hex.hpp"
#include "lan_test_support.hpp"

namespace kavori {
namespace {

// A 64-character secret, the length make_bridge_secret produces, so the refusal cases differ from
// it only in length or in content.
const std::string kSecret(64, 'a');

// Each test gets a fresh dispatcher with one command that counts its runs, and an endpoint on a
// fixed port; the test that opens a real socket replaces the port first.
class BrowserAppServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatcher.add("repeter", {{"texte", ArgType::Text}}, [this](const nlohmann::json& args) {
      ++runs;
      return CommandResult::text(args.at("texte").get<std::string>());
    });
    endpoint.port = 47840;
    endpoint.secret = kSecret;
  }

  // Builds a request that passes every check: POST to the invoke path with exactly one host, one
  // origin and one secret, each taken from the endpoint. Refusal cases start from it and change
  // one field, so a 403 traces back to that field alone.
  BrowserAppRequest command(std::string body = R"({"cmd":"repeter","args":{"texte":"Reçu"}})") {
    BrowserAppRequest request;
    request.method = "POST";
    request.target = std::string(kBridgeInvokePath);
    request.hosts = {endpoint.host()};
    request.origins = {endpoint.origin()};
    request.secrets = {endpoint.secret};
    request.body = std::move(body);
    return request;
  }

  CommandDispatcher dispatcher;
  // Counts handler runs so a test can show that a refused call never reached the command.
  std::atomic<int> runs{0};
  BridgeEndpoint endpoint;
};

std::string header(const SchemeResponse& r, const std::string& name) {
  auto it = std::find_if(r.headers.begin(), r.headers.end(),
                         [&](const auto& h) { return h.first == name; });
  return it == r.headers.end() ? std::string() : it->second;
}

TEST_F(BrowserAppServerTest, AnswersTheWindowsOwnCommandsAsTheBridgeDoes) {
  // The secret travels in the fragment of the start address, which a browser does not send in its
  // requests.
  EXPECT_EQ(endpoint.start_url(), "http://127.0.0.1:47840/index.html#" + kSecret);
  const auto answer = answer_browser_app_request(endpoint, command(), dispatcher);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"ok":true,"result":"Reçu"})");
  EXPECT_EQ(header(answer, "Cache-Control"), "no-store");
  const auto unknown =
      answer_browser_app_request(endpoint, command(R"({"cmd":"absente","args":{}})"), dispatcher);
  EXPECT_EQ(unknown.status, 200);
  EXPECT_EQ(nlohmann::json::parse(unknown.body),
            nlohmann::json::parse(R"({"ok":false,"error":"Commande inconnue : absente"})"));
  // The query string and a trailing fragment do not change the path.
  auto with_query = command();
  with_query.target += "?x=1";
  EXPECT_EQ(answer_browser_app_request(endpoint, with_query, dispatcher).status, 200);
  // Two runs, not three: the unknown command is answered by the dispatcher without reaching the
  // counting handler.
  EXPECT_EQ(runs.load(), 2);
}

TEST_F(BrowserAppServerTest, RefusesEveryOtherCallerWithoutRunningTheCommand) {
  struct Case {
    const char* why;
    void (*forge)(BrowserAppRequest&);
    int status;
  };
  const Case cases[] = {
      {"wrong secret", [](BrowserAppRequest& r) { r.secrets = {std::string(64, 'b')}; }, 403},
      {"secret one digit short", [](BrowserAppRequest& r) { r.secrets = {std::string(63, 'a')}; },
       403},
      {"no secret", [](BrowserAppRequest& r) { r.secrets.clear(); }, 403},
      {"empty secret", [](BrowserAppRequest& r) { r.secrets = {""}; }, 403},
      {"two secrets", [](BrowserAppRequest& r) { r.secrets.push_back(std::string(64, 'b')); }, 403},
      {"forged host (DNS rebinding)",
       [](BrowserAppRequest& r) { r.hosts = {"kavori.exemple:47840"}; }, 403},
      {"localhost", [](BrowserAppRequest& r) { r.hosts = {"localhost:47840"}; }, 403},
      {"other port", [](BrowserAppRequest& r) { r.hosts = {"127.0.0.1:47841"}; }, 403},
      {"no host", [](BrowserAppRequest& r) { r.hosts.clear(); }, 403},
      {"two hosts", [](BrowserAppRequest& r) { r.hosts.push_back("kavori.exemple"); }, 403},
      {"another local page", [](BrowserAppRequest& r) { r.origins = {"http://127.0.0.1:8080"}; },
       403},
      {"opaque origin", [](BrowserAppRequest& r) { r.origins = {"null"}; }, 403},
      {"localhost origin", [](BrowserAppRequest& r) { r.origins = {"http://localhost:47840"}; },
       403},
      {"https origin", [](BrowserAppRequest& r) { r.origins = {"https://127.0.0.1:47840"}; }, 403},
      {"no origin", [](BrowserAppRequest& r) { r.origins.clear(); }, 403},
      {"two origins", [](BrowserAppRequest& r) { r.origins.push_back("http://127.0.0.1:8080"); },
       403},
      {"GET", [](BrowserAppRequest& r) { r.method = "GET"; }, 405},
      {"PUT", [](BrowserAppRequest& r) { r.method = "PUT"; }, 405},
      {"encoded path", [](BrowserAppRequest& r) { r.target = "/__kavori__%2Finvoke"; }, 405},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto request = command();
    c.forge(request);
    const auto answer = answer_browser_app_request(endpoint, request, dispatcher);
    EXPECT_EQ(answer.status, c.status);
    if (c.status == 403) {
      EXPECT_EQ(answer.body, R"({"ok":false,"error":"Appel hôte refusé"})");
    }
  }
  // No case may run the command, whichever check refused it.
  EXPECT_EQ(runs.load(), 0);
}

TEST_F(BrowserAppServerTest, ServesTheCarriedPagesWithTheBridgeFirstInTheHead) {
  BrowserAppRequest page;
  page.method = "GET";
  page.target = "/index.html?v=1";
  page.hosts = {endpoint.host()};
  // A page GET carries only the host; loading a page needs no origin or secret.
  const auto answer = answer_browser_app_request(endpoint, page, dispatcher);
  ASSERT_EQ(answer.status, 200);
  EXPECT_TRUE(header(answer, "Content-Type").starts_with("text/html"));
  EXPECT_FALSE(header(answer, "Content-Security-Policy").empty());
  // The bridge script must be inlined in a script element opening the head, so it is in place
  // before the page's own scripts.
  EXPECT_NE(answer.body.find("<head><script>"), std::string::npos);
  EXPECT_NE(answer.body.find(std::string(browser_bridge_script())), std::string::npos);
  // The page never holds the secret: it comes in the address's fragment only.
  EXPECT_EQ(answer.body.find(kSecret), std::string::npos);

  // Paths naming no file fall back to the page; parent segments, plain or encoded, and unknown
  // files give 404, as does a target without a leading slash.
  const std::pair<const char*, int> others[] = {
      {"/", 200},
      {"/tickets", 200},
      {"/../index.html", 404},
      {"/%2e%2e/index.html", 404},
      {"/absent.js", 404},
      {"index.html", 404},
  };
  for (const auto& [target, status] : others) {
    SCOPED_TRACE(target);
    page.target = target;
    EXPECT_EQ(answer_browser_app_request(endpoint, page, dispatcher).status, status);
  }
  page.target = "/index.html";
  page.hosts = {"kavori.exemple:47840"};
  EXPECT_EQ(answer_browser_app_request(endpoint, page, dispatcher).status, 403);
  page.hosts = {endpoint.host()};
  page.method = "DELETE";
  EXPECT_EQ(answer_browser_app_request(endpoint, page, dispatcher).status, 405);
}

// Two calls must differ, and each result must be 64 lowercase hex characters.
TEST(BrowserAppSecret, IsNewAtEachLaunch) {
  const auto first = make_bridge_secret();
  EXPECT_TRUE(is_lower_hex(first, 64));
  EXPECT_NE(first, make_bridge_secret());
}

// The plain launch must begin with the --app address, use its own --user-data-dir and carry no
// remote-debugging flag; only the automated launch adds a debugging address bound to loopback.
TEST(BrowserAppLaunch, OpensTheAddressAsAnApplicationWindowOnItsOwnProfile) {
  const auto profile = std::filesystem::temp_directory_path() / "profil";
  const auto plain =
      app_mode_arguments("http://127.0.0.1:47840/index.html#s", profile, 1200, 800, false);
  EXPECT_EQ(plain.front(), "--app=http://127.0.0.1:47840/index.html#s");
  EXPECT_NE(std::find(plain.begin(), plain.end(), "--window-size=1200,800"), plain.end());
  EXPECT_NE(std::find(plain.begin(), plain.end(), "--disable-background-mode"), plain.end());
  EXPECT_NE(std::find_if(plain.begin(), plain.end(),
                         [](const std::string& a) { return a.starts_with("--user-data-dir="); }),
            plain.end());
  for (const auto& argument : plain)
    EXPECT_EQ(argument.find("remote-debugging"), std::string::npos);
  const auto automated = app_mode_arguments("u", profile, 1200, 800, true);
  EXPECT_NE(std::find(automated.begin(), automated.end(), "--remote-debugging-address=127.0.0.1"),
            automated.end());
}

using testing::raw_request;

// Writes the HTTP/1.1 request by hand so the test controls every header; Content-Length is the
// body's byte count, so Éé counts as four bytes in UTF-8.
std::string invoke_request(std::string_view host, std::string_view origin, std::string_view secret,
                           std::string_view body) {
  return "POST " + std::string(kBridgeInvokePath) + " HTTP/1.1\r\nHost: " + std::string(host) +
         "\r\nOrigin: " + std::string(origin) + "\r\n" + std::string(kBridgeSecretHeader) + ": " +
         std::string(secret) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + std::string(body);
}

// Takes a port from free_port, replacing the fixed one from SetUp, so the listener does not
// collide with one already on the machine.
TEST_F(BrowserAppServerTest, ListensOnLoopbackAndRefusesForgedCallersOverTheWire) {
  endpoint.port = testing::free_port();
  ASSERT_NE(endpoint.port, 0);
  auto opened = BrowserAppServer::open(endpoint, dispatcher);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<BrowserAppServer>>(opened));
  auto server = std::move(std::get<std::unique_ptr<BrowserAppServer>>(opened));
  const std::string body = R"({"cmd":"repeter","args":{"texte":"Éé"}})";

  const auto good =
      raw_request(endpoint.port, invoke_request(endpoint.host(), endpoint.origin(), kSecret, body));
  EXPECT_EQ(good.status, 200);
  EXPECT_EQ(good.body, R"({"ok":true,"result":"Éé"})");
  const auto wrong_secret =
      raw_request(endpoint.port,
                  invoke_request(endpoint.host(), endpoint.origin(), std::string(64, 'c'), body));
  const auto forged_host =
      raw_request(endpoint.port, invoke_request("rebind.exemple:" + std::to_string(endpoint.port),
                                                endpoint.origin(), kSecret, body));
  const auto other_page = raw_request(
      endpoint.port, invoke_request(endpoint.host(), "http://127.0.0.1:9", kSecret, body));
  for (const auto* refused : {&wrong_secret, &forged_host, &other_page}) {
    EXPECT_EQ(refused->status, 403);
    EXPECT_EQ(refused->body, R"({"ok":false,"error":"Appel hôte refusé"})");
  }
  // Only the good request ran the command; the three refused ones did not.
  EXPECT_EQ(runs.load(), 1);

  const auto page = raw_request(
      endpoint.port, "GET /index.html HTTP/1.1\r\nHost: " + endpoint.host() + "\r\n\r\n");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("__KAVORI_HOST__"), std::string::npos);
  // The declared length alone must draw 413; no body follows the headers.
  const auto too_large = raw_request(endpoint.port, "POST " + std::string(kBridgeInvokePath) +
                                                        " HTTP/1.1\r\nHost: " + endpoint.host() +
                                                        "\r\nContent-Length: 999999999\r\n\r\n");
  EXPECT_EQ(too_large.status, 413);

  // The listener is on 127.0.0.1 only: the same machine under another address (as another
  // device would reach it) finds nothing there.
  Socket elsewhere(net::open_stream());
  ASSERT_TRUE(elsewhere.valid());
  // Connecting to another loopback address must fail, because the listener is bound to a single
  // address.
  EXPECT_FALSE(net::connect(elsewhere.get(), net::Endpoint{0x7F000002, endpoint.port}));

  // A second listener on the same port is refused with a French reason naming the port.
  auto second = BrowserAppServer::open(endpoint, dispatcher);
  ASSERT_TRUE(std::holds_alternative<std::string>(second));
  // The second open must return a reason string instead of a server, and that reason must name the
  // port.
  EXPECT_NE(std::get<std::string>(second).find("le port local " + std::to_string(endpoint.port) +
                                               " de cet ordinateur est déjà utilisé"),
            std::string::npos);
}

// An invoke request routed through the LAN server, from a LAN address, must draw 405, so host
// commands are reachable only through the loopback listener.
TEST(BrowserAppServerLan, TheLanServerHasNoRouteToTheHostCommands) {
  WifiRuntime runtime;
  RequestHead head;
  head.method = "POST";
  head.path = std::string(kBridgeInvokePath);
  const auto answer = route_request(runtime, StaticFileSource{}, head,
                                    R"({"cmd":"enregistrer_fichier_local","args":{}})", "10.0.0.2");
  EXPECT_EQ(answer.status, 405);
}

}  // namespace
}  // namespace kavori
