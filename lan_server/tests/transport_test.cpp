// Transport: request reading, response format, port search, static files, resource limits.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "lan_test_support.hpp"
#include "process_counts.hpp"

namespace kavori::testing {
namespace {

TEST(RequestHead, ReadsMethodPathQueryTokenAndLength) {
  struct Case {
    std::string request;
    std::string method, path, query, token;
    std::uint64_t length;
  };
  const std::vector<Case> cases = {
      {"GET /a%20b+c?x=%41 HTTP/1.1\r\n\r\n", "GET", "/a b c", "x=%41", "", 0},
      {"POST /p HTTP/1.1\r\nAuthorization: Bearer  abc \r\ncontent-length: +12\r\n\r\n", "POST",
       "/p", "", "abc", 12},
      {"GET / HTTP/1.1\r\nauthorization: bearer xyz\r\nAUTHORIZATION: Basic qwertyuiop\r\n\r\n",
       "GET", "/", "", "xyz", 0},
      {"GET / HTTP/1.1\r\nAuthorization: Bearer\r\nContent-Length: 12abc\r\n\r\n", "GET", "/", "",
       "", 0},
      {"GET /%zz%4 HTTP/1.1\r\nno colon line\r\nContent-Length: 5\r\nContent-Length: 7\r\n\r\n",
       "GET", "/%zz%4", "", "", 7},
      {"GET /%FF HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", "GET",
       "/\xEF\xBF\xBD", "", "", UINT64_MAX},
  };
  for (const auto& c : cases) {
    const auto head = parse_request_head(c.request);
    ASSERT_TRUE(head.has_value()) << c.request;
    EXPECT_EQ(head->method, c.method) << c.request;
    EXPECT_EQ(head->path, c.path) << c.request;
    EXPECT_EQ(head->query, c.query) << c.request;
    EXPECT_EQ(head->bearer_token, c.token) << c.request;
    EXPECT_EQ(head->content_length, c.length) << c.request;
    EXPECT_EQ(head->body_offset, c.request.size()) << c.request;
  }
  EXPECT_FALSE(parse_request_head("GET\r\n\r\n").has_value());
  EXPECT_FALSE(parse_request_head("\r\n\r\n").has_value());
  EXPECT_FALSE(parse_request_head("GET / HTTP/1.1\r\n").has_value());
}

TEST(RequestHead, GivesEveryValueOfOneHeaderInOrder) {
  struct Case {
    std::string request;
    std::string name;
    std::vector<std::string_view> values;
  };
  const std::vector<Case> cases = {
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:8\r\n\r\n", "host", {"127.0.0.1:8"}},
      {"GET / HTTP/1.1\r\nhost:a\r\nX: y\r\nHOST :  b \r\n\r\n", "Host", {"a", "b"}},
      {"GET / HTTP/1.1\r\nOrigin:\r\n\r\n", "origin", {""}},
      // The request line is no header, nor is a line without a colon, nor a longer name.
      {"Host: x / HTTP/1.1\r\nHost\r\nHostname: y\r\n\r\n", "host", {}},
      // Only the header block counts, and only once it is complete.
      {"GET / HTTP/1.1\r\n\r\nHost: body\r\n\r\n", "host", {}},
      {"GET / HTTP/1.1\r\nHost: a\r\n", "host", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(header_values(c.request, c.name), c.values) << c.request;
  }
}

TEST(MediaTypes, FollowThePathEnding) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"index.HTML", "text/html; charset=utf-8"},
      {"a.js", "application/javascript; charset=utf-8"},
      {"a.mjs", "application/javascript; charset=utf-8"},
      {"s.css", "text/css; charset=utf-8"},
      {"i.svg", "image/svg+xml"},
      {"i.png", "image/png"},
      {"i.JPG", "image/jpeg"},
      {"i.jpeg", "image/jpeg"},
      {"d.json", "application/json; charset=utf-8"},
      {"f.woff2", "font/woff2"},
      {"f.ico", "image/x-icon"},
      {"f.bin", "application/octet-stream"},
      {"js", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(media_type_for_path(path), type) << path;
}

TEST(PortSearch, TriesTheNextTenPortsWithinTheRange) {
  EXPECT_EQ(port_search_range(0).first, 47820u);
  EXPECT_EQ(port_search_range(0).end, 47830u);
  EXPECT_EQ(port_search_range(65530).first, 65530u);
  EXPECT_EQ(port_search_range(65530).end, 65535u);
  EXPECT_EQ(port_search_range(65535).end, 65535u);
}

TEST(AddressProbe, SkipsLoopbackLinkLocalAndZero) {
  const auto ip = [](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
  };
  EXPECT_FALSE(announceable_address(0));
  EXPECT_FALSE(announceable_address(ip(127, 0, 0, 1)));
  EXPECT_FALSE(announceable_address(ip(127, 9, 9, 9)));
  EXPECT_FALSE(announceable_address(ip(169, 254, 10, 20)));
  EXPECT_TRUE(announceable_address(ip(192, 168, 1, 20)));
  EXPECT_TRUE(announceable_address(ip(169, 253, 1, 1)));
  EXPECT_TRUE(announceable_address(ip(10, 0, 0, 5)));
  // The real probe answers a dotted IPv4 address that is announceable, or the loopback default.
  const std::string probed = probe_local_address();
  const auto parsed = net::parse_ipv4(probed.c_str());
  ASSERT_TRUE(parsed.has_value()) << probed;
  EXPECT_TRUE(probed == "127.0.0.1" || announceable_address(*parsed)) << probed;
}

TEST(IsoUtc, WritesMillisecondsSinceTheEpochAsUtc) {
  const struct {
    std::int64_t epoch_ms;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {-5, "1970-01-01T00:00:00.000Z"},  // before the epoch: the epoch
      {951'782'400'123, "2000-02-29T00:00:00.123Z"},
      {1'767'225'600'000 + ((13 * 60 + 7) * 60 + 9) * 1000 + 45, "2026-01-01T13:07:09.045Z"},
      {253'402'300'799'999, "9999-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(iso_utc_ms(c.epoch_ms), c.text) << c.epoch_ms;
}

TEST(PercentDecoding, ReplacesInvalidUtf8) {
  EXPECT_EQ(percent_decode("caf%C3%A9"), "café");
  EXPECT_EQ(percent_decode("%C3"), "\xEF\xBF\xBD");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("a+b"), "a b");
  EXPECT_EQ(percent_decode("%ED%A0%80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

using TransportTest = LanServerTest;

TEST_F(TransportTest, AnswersWithTheExactHeaderBlock) {
  start();
  const HttpReply reply = get("/api/wifi/info");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.head,
            "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
            "Content-Length: " +
                std::to_string(reply.body.size()) +
                "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n");
}

TEST_F(TransportTest, RoutesByMethodAndPath) {
  start();
  struct Case {
    std::string method, target;
    int status;
    std::string type;
    std::string body_contains;
  };
  const std::vector<Case> cases = {
      {"POST", "/quelquechose", 405, "text/plain", "Method Not Allowed"},
      {"PUT", "/api/wifi/mutate", 405, "text/plain", "Method Not Allowed"},
      {"OPTIONS", "/api/wifi/mutate", 204, "text/plain", ""},
      {"GET", "/api/wifi/login", 200, "text/html; charset=utf-8", std::string(kHostMarker)},
      {"GET", "/rejoindre-equipe?invite=123456", 200, "text/html; charset=utf-8",
       std::string(kHostMarker) + "</head>"},
      {"GET", "/rejoindre-equipe/abc", 200, "text/html; charset=utf-8", std::string(kHostMarker)},
      {"GET", "/equipe", 200, "text/html; charset=utf-8", std::string(kHostMarker)},
      {"GET", "/assets/app.js", 200, "application/javascript; charset=utf-8", "console.log(1);"},
      {"GET", "/favicon.svg", 200, "image/svg+xml", "<svg/>"},
      {"GET", "/assets/absent.js", 200, "text/html; charset=utf-8", std::string(kHostMarker)},
      {"GET", "/../secret.txt", 404, "text/plain", "Not Found"},
      {"GET", "/%2e%2e/secret.txt", 404, "text/plain", "Not Found"},
      {"GET", "/index.html", 200, "text/html; charset=utf-8", std::string(kHostMarker)},
  };
  for (const auto& c : cases) {
    const HttpReply reply = raw_request(port_, request_text(c.method, c.target));
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(reply.headers.at("content-type"), c.type) << c.method << " " << c.target;
    if (c.body_contains.empty()) {
      EXPECT_EQ(reply.body, "") << c.target;
    } else {
      EXPECT_NE(reply.body.find(c.body_contains), std::string::npos)
          << c.target << ": " << reply.body;
    }
  }
}

TEST_F(TransportTest, HeadCarriesTheHeadersOnly) {
  start();
  const HttpReply get_reply = get("/");
  const HttpReply head_reply = raw_request(port_, request_text("HEAD", "/"));
  ASSERT_EQ(head_reply.status, 200);
  EXPECT_EQ(head_reply.body, "");
  EXPECT_EQ(head_reply.headers.at("content-length"), std::to_string(get_reply.body.size()));
}

TEST_F(TransportTest, ReadsAHeaderBlockArrivingInPieces) {
  start();
  Socket socket = connect_loopback(port_);
  const std::string request = request_text("GET", "/api/wifi/info");
  for (std::size_t i = 0; i < request.size(); i += 7) {
    send_all(socket.get(), request.substr(i, 7));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const HttpReply reply = parse_reply(read_until_close(socket.get()));
  EXPECT_EQ(reply.status, 200);
}

TEST_F(TransportTest, ClosesWithoutAnswerOnOversizedOrBrokenHeaders) {
  start();
  const std::string huge = "GET / HTTP/1.1\r\nX-Fill: " + std::string(70'000, 'a') + "\r\n\r\n";
  EXPECT_FALSE(raw_request(port_, huge).answered);
  EXPECT_FALSE(raw_request(port_, "GET\r\n\r\n").answered);
  // A header block just under the limit is still read.
  const std::string large =
      "GET /api/wifi/info HTTP/1.1\r\nX-Fill: " + std::string(60'000, 'a') + "\r\n\r\n";
  EXPECT_EQ(raw_request(port_, large).status, 200);
}

TEST_F(TransportTest, RefusesAnnouncedBodiesAboveFourMebibytes) {
  start();
  const std::string api = "POST /api/wifi/mutate HTTP/1.1\r\nContent-Length: 10000000\r\n\r\n";
  const HttpReply reply = raw_request(port_, api);
  EXPECT_EQ(reply.status, 413);
  EXPECT_NE(reply.head.find("413 Payload Too Large"), std::string::npos);
  EXPECT_EQ(reply.erreur(), "Requête trop volumineuse (4 Mio au plus).");
  const HttpReply page = raw_request(port_, "GET / HTTP/1.1\r\nContent-Length: 4194305\r\n\r\n");
  EXPECT_EQ(page.status, 413);
  EXPECT_EQ(page.body, "Payload Too Large");
  // Exactly 4 MiB is accepted and read.
  const std::string body(4'194'304, ' ');
  const HttpReply full = raw_request(
      port_, "POST /api/wifi/mutate HTTP/1.1\r\nContent-Length: 4194304\r\n\r\n" + body);
  EXPECT_EQ(full.status, 401);
  EXPECT_EQ(full.erreur(), "Jeton de session manquant.");
}

// Anyone on the Wi-Fi may post to the sign-in and join routes: their bodies are a few short
// texts, refused beyond 16 KiB before a byte of them is read.
TEST_F(TransportTest, SignInAndJoinBodiesStopAtSixteenKibibytes) {
  start();
  struct Case {
    std::string path;
    std::size_t length;
    int status;
    std::string erreur;
  };
  const std::vector<Case> cases = {
      {"/api/wifi/login", 16385, 413, "Requête trop volumineuse (16 Kio au plus)."},
      {"/api/wifi/rejoindre", 4194304, 413, "Requête trop volumineuse (16 Kio au plus)."},
      {"/api/wifi/login", 16384, 401, "Identifiant introuvable sur l'appareil maître."},
      {"/api/wifi/rejoindre", 16384, 404, "Code d'invitation introuvable sur l'appareil maître."},
  };
  for (const auto& c : cases) {
    const std::string head =
        "POST " + c.path + " HTTP/1.1\r\nContent-Length: " + std::to_string(c.length) + "\r\n\r\n";
    // The refused ones are answered on the head alone.
    const std::string body = c.status == 413 ? std::string() : std::string(c.length, ' ');
    const HttpReply reply = raw_request(port_, head + body);
    EXPECT_EQ(reply.status, c.status) << c.path << " " << c.length;
    EXPECT_EQ(reply.erreur(), c.erreur) << c.path << " " << c.length;
  }
}

TEST_F(TransportTest, ProcessesAShortBodyWithWhatArrived) {
  start();
  Socket socket = connect_loopback(port_);
  send_all(socket.get(),
           "POST /api/wifi/rejoindre HTTP/1.1\r\nContent-Length: 500\r\n\r\n{\"code\":\"1\"}");
  net::shutdown_write(socket.get());
  const HttpReply reply = parse_reply(read_until_close(socket.get()));
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.erreur(), "Code d'invitation introuvable sur l'appareil maître.");
}

TEST_F(TransportTest, NextPortWhenTheFirstIsTaken) {
  // Keep a block of ports busy and ask for the first of them.
  std::vector<Socket> busy;
  std::uint16_t first = 0;
  for (int attempt = 0; attempt < 20 && busy.size() < 10; ++attempt) {
    busy.clear();
    first = static_cast<std::uint16_t>(20000 + (free_port() % 20000));
    for (std::uint16_t p = first; p < first + 10; ++p) {
      Socket s(net::open_stream());
      if (!s.valid() || !net::bind_listener(s.get(), p)) break;
      busy.push_back(std::move(s));
    }
  }
  ASSERT_EQ(busy.size(), 10u);

  // Ten busy: the system chooses, and url_base shows the chosen port.
  LanOutcome outcome = start_lan_server(*runtime_, first, "{}", settings());
  ASSERT_TRUE(outcome.ok) << outcome.text;
  Json status = Json::parse(outcome.text);
  const auto chosen = status["port"].get<std::uint16_t>();
  EXPECT_TRUE(chosen < first || chosen >= first + 10) << chosen;
  EXPECT_EQ(status["url_base"], "http://192.0.2.10:" + std::to_string(chosen));
  EXPECT_EQ(raw_request(chosen, request_text("GET", "/api/wifi/info")).status, 200);
  stop_lan_server(*runtime_);

  // Only the first busy: the next one is bound.
  busy.erase(busy.begin() + 1, busy.end());
  outcome = start_lan_server(*runtime_, first, "{}", settings());
  ASSERT_TRUE(outcome.ok) << outcome.text;
  EXPECT_EQ(Json::parse(outcome.text)["port"], first + 1);
}

TEST_F(TransportTest, StopClosesTheListenerAndStartBindsAgain) {
  start();
  ASSERT_EQ(get("/api/wifi/info").status, 200);
  stop_lan_server(*runtime_);
  for (int i = 0; i < 100 && !runtime_->server->listener_closed(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(runtime_->server->listener_closed());
  EXPECT_FALSE(connect_loopback(port_).valid());
  EXPECT_EQ(Json::parse(lan_status(*runtime_))["url_base"], "");
  start();
  EXPECT_EQ(get("/api/wifi/info").status, 200);
}

class LimitedServerTest : public LanServerTest {
 protected:
  LanStartSettings settings() override {
    LanStartSettings s = LanServerTest::settings();
    s.server.read_timeout = std::chrono::milliseconds(3000);
    s.server.request_deadline = std::chrono::milliseconds(1500);
    // Every connection open to strangers, so that the limits themselves are seen.
    s.server.connections_kept_for_sessions = 0;
    s.server.start_thread = [this](std::function<void()> work) {
      if (fail_next_thread_.exchange(false)) return false;
      std::thread(std::move(work)).detach();
      return true;
    };
    return s;
  }
  std::atomic<bool> fail_next_thread_{false};
};

// Waits until `done` holds, checking every 10 ms, for at most `limit`.
template <typename Condition>
bool wait_until(Condition done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The threads of this process once those of earlier tests have ended.
std::size_t settled_thread_count() {
  wait_until([] { return thread_count() == 1; }, std::chrono::seconds(2));
  return thread_count();
}

// Connections that sent the start of a request and wait: each holds a connection thread.
std::vector<Socket> hold_connections(std::uint16_t port, int count) {
  std::vector<Socket> held;
  for (int i = 0; i < count; ++i) {
    held.push_back(connect_loopback(port));
    send_all(held.back().get(), "GET /api/wifi/info HTTP/1.1\r\n");
  }
  return held;
}

TEST_F(LimitedServerTest, CapsConnectionsAtSixtyFourAndEightPerAddress) {
  const std::size_t before = settled_thread_count();
  start();
  std::vector<Socket> idle;
  for (int device = 0; device < 8; ++device) {
    const std::string from = "127.0.0." + std::to_string(device + 2);
    for (int i = 0; i < 8; ++i) {
      idle.push_back(connect_loopback(port_, from.c_str()));
      ASSERT_TRUE(idle.back().valid());
    }
  }
  ASSERT_TRUE(wait_until([&] { return runtime_->server->active_connections() == 64; }));
  // The 65th is answered 503 at once, well before the others' deadline, whatever its address.
  HttpReply reply = raw_request(port_, request_text("GET", "/api/wifi/info"), "127.0.0.20");
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.erreur(),
            "Serveur Wi-Fi local occupé : trop de connexions depuis cet appareil. Réessayez dans "
            "un instant.");
  EXPECT_EQ(runtime_->server->active_connections(), 64u);
  // One thread per connection answered, one more accepting, and the supervisor.
  EXPECT_LE(thread_count(), before + 66);
  idle.resize(56);  // the last device lets go of its eight
  ASSERT_TRUE(wait_until([&] { return runtime_->server->active_connections() == 56; }));
  // A ninth connection from a device that holds eight is refused, another device is served.
  reply = raw_request(port_, request_text("GET", "/api/wifi/info"), "127.0.0.2");
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(raw_request(port_, request_text("GET", "/api/wifi/info"), "127.0.0.21").status, 200);
  idle.clear();
  ASSERT_TRUE(wait_until([&] { return runtime_->server->active_connections() == 0; }));
  EXPECT_EQ(get("/api/wifi/info").status, 200);
}

// Between connections the connection threads wait in accept(): stopping must wake every one of
// them, whether the running flag falls or the process ends.
TEST_F(TransportTest, StoppingEndsEveryThreadWaitingToAccept) {
  for (const bool process_ends : {false, true}) {
    SCOPED_TRACE(process_ends ? "process ends" : "running flag falls");
    if (!runtime_) runtime_ = make_runtime();
    const std::size_t before = settled_thread_count();
    const std::size_t descriptors = descriptor_count();
    start();
    {
      std::vector<Socket> held = hold_connections(port_, 6);
      ASSERT_TRUE(wait_until([&] { return runtime_->server->active_connections() == 6; }));
    }
    ASSERT_TRUE(wait_until([&] { return runtime_->server->active_connections() == 0; }));
    // Seven threads and the supervisor; the idle ones would wait 30 s before ending by themselves.
    EXPECT_GE(thread_count(), before + 8);
    if (process_ends) {
      runtime_.reset();
    } else {
      stop_lan_server(*runtime_);
    }
    EXPECT_TRUE(wait_until([&] { return thread_count() <= before; }, std::chrono::seconds(5)));
    // The listener is closed with the last thread, and every connection with its thread.
    EXPECT_LE(descriptor_count(), descriptors);
    if (!process_ends) {
      EXPECT_TRUE(runtime_->server->listener_closed());
      EXPECT_FALSE(connect_loopback(port_).valid());
    }
  }
}

class TransportIdleThreadsTest : public LanServerTest {
 protected:
  LanStartSettings settings() override {
    LanStartSettings s = LanServerTest::settings();
    s.server.idle_thread_lifetime = std::chrono::milliseconds(300);
    return s;
  }
};

TEST_F(TransportIdleThreadsTest, IdleThreadsEndButOneKeepsAccepting) {
  const std::size_t before = settled_thread_count();
  start();
  {
    std::vector<Socket> held = hold_connections(port_, 6);
    ASSERT_TRUE(wait_until([&] { return runtime_->server->active_connections() == 6; }));
    EXPECT_GE(thread_count(), before + 8);
  }
  // The supervisor and the last thread accepting stay.
  EXPECT_TRUE(wait_until([&] { return thread_count() == before + 2; }));
  EXPECT_EQ(get("/api/wifi/info").status, 200);
}

// Seventy slow clients from one address, each sending one header line per second and
// reconnecting when let go, once left most normal requests unanswered.
TEST_F(TransportTest, SlowClientsFromOneAddressDoNotShutOthersOut) {
  start();
  std::atomic<bool> stop{false};
  std::atomic<int> refused{0};
  std::vector<std::thread> slow;
  for (int c = 0; c < 70; ++c) {
    slow.emplace_back([&] {
      while (!stop.load()) {
        Socket socket = connect_loopback(port_, "127.0.0.2");
        if (!socket.valid()) continue;
        send_all(socket.get(), "GET /api/wifi/info HTTP/1.1\r\n");
        while (!stop.load()) {
          if (net::wait_readable(socket.get(), 1000) != 0) {
            const HttpReply reply =
                parse_reply(read_until_close(socket.get(), std::chrono::seconds(1)));
            if (reply.status == 503) refused.fetch_add(1);
            break;  // let go (deadline or refusal): connect again
          }
          if (!send_all(socket.get(), "X-Lent: 1\r\n")) break;
        }
      }
    });
  }
  ASSERT_TRUE(
      wait_until([&] { return runtime_->server->active_connections_from("127.0.0.2") == 8; }));
  // Meanwhile another device is served, every time, without waiting for the slow ones.
  for (int i = 0; i < 50; ++i) {
    const auto began = std::chrono::steady_clock::now();
    const HttpReply reply = raw_request(port_, request_text("GET", "/api/wifi/info"), "127.0.0.3");
    EXPECT_EQ(reply.status, 200) << i;
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2)) << i;
  }
  EXPECT_LE(runtime_->server->active_connections_from("127.0.0.2"), 8u);
  EXPECT_GT(refused.load(), 0) << "the share is refused with 503, not reset";
  stop = true;
  for (auto& thread : slow) thread.join();
}

// Three clients posting 4 MiB to the sign-in route once made every request wait seconds: the
// bodies were read and parsed under the state lock.
TEST_F(TransportTest, LargeBodiesDoNotStallOtherRequests) {
  start();
  const std::string token = sign_in("gerant");
  std::atomic<bool> stop{false};
  std::vector<std::thread> senders;
  const std::string big_mutation =
      R"({"op_uuid":"gros","type":"upsert","table":"caisse_parking","record":{"id":"g","note":")" +
      std::string(4'000'000, 'x') + "\"}}";
  for (int c = 0; c < 3; ++c) {
    senders.emplace_back([&, c] {
      while (!stop.load()) {
        if (c == 0) {
          raw_request(port_, request_text("POST", "/api/wifi/mutate", big_mutation, token));
        } else {
          raw_request(port_, request_text("POST", "/api/wifi/login", std::string(4'000'000, ' ')));
        }
      }
    });
  }
  // Asked from another device: the senders' connections, some still draining after their
  // early answer, may hold their own address's share for a moment on a loaded machine.
  const double median = median_info_ms(port_, 30);
  stop = true;
  for (auto& thread : senders) thread.join();
  // A loose bound for a loaded machine: the fault took seconds.
  EXPECT_LT(median, 500.0) << "median of /api/wifi/info in ms";
}

TEST_F(LimitedServerTest, AThreadThatCannotStartClosesOnlyItsConnection) {
  start();
  fail_next_thread_ = true;
  EXPECT_FALSE(get("/api/wifi/info").answered);
  EXPECT_EQ(get("/api/wifi/info").status, 200);
  // The thread lets go of its slot just after closing its connection.
  for (int i = 0; i < 100 && runtime_->server->active_connections() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(runtime_->server->active_connections(), 0u);
}

TEST_F(LimitedServerTest, AWholeRequestDeadlineEndsATricklingClient) {
  start();
  Socket socket = connect_loopback(port_);
  const auto began = std::chrono::steady_clock::now();
  bool closed = false;
  std::string received;
  // One byte every 100 ms never reaches a read time-out, only the whole-request deadline.
  for (int i = 0; i < 60 && !closed; ++i) {
    if (!send_all(socket.get(), "G")) closed = true;
    if (net::wait_readable(socket.get(), 100) > 0) {
      char c;
      closed = net::receive(socket.get(), &c, 1) <= 0;
      if (!closed) received.push_back(c);
    }
  }
  EXPECT_TRUE(closed);
  EXPECT_EQ(received, "");
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
}

// Long time-outs, so that the slow clients below stay connected however loaded the machine is.
class PatientServerTest : public LanServerTest {
 protected:
  LanStartSettings settings() override {
    LanStartSettings s = LanServerTest::settings();
    s.server.read_timeout = std::chrono::milliseconds(20000);
    s.server.request_deadline = std::chrono::milliseconds(30000);
    s.server.body_deadline = std::chrono::milliseconds(20000);
    return s;
  }
};

TEST_F(PatientServerTest, ASlowClientDoesNotStallTheOthers) {
  Json snapshot = sample_snapshot();
  Json records = Json::array();
  for (int i = 0; i < 20000; ++i) {
    records.push_back(Json{{"id", "r" + std::to_string(i)}, {"note", std::string(200, 'x')}});
  }
  snapshot["tables"]["caisse_parking"] = records;
  start(snapshot);
  const std::string token = sign_in("gerant");

  // One client asks for a large snapshot and never reads it; another sends half a request.
  Socket reader = connect_loopback(port_);
  net::set_receive_buffer(reader.get(), 4096);
  send_all(reader.get(), request_text("GET", "/api/wifi/snapshot", {}, token));
  Socket half = connect_loopback(port_);
  send_all(half.get(), "POST /api/wifi/mutate HTTP/1.1\r\nAuthorization: Bearer " + token +
                           "\r\nContent-Length: 100\r\n\r\n{");
  ASSERT_TRUE(wait_until([&] { return runtime_->server->active_connections() == 2; }));

  // Meanwhile API requests that need the state lock are answered.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(get("/api/wifi/info").status, 200);
    EXPECT_EQ(get("/api/wifi/snapshot", token).status, 200);
  }
  // Both slow clients are still being served (the last quick one may be closing still).
  EXPECT_TRUE(wait_until([&] { return runtime_->server->active_connections() == 2; }));

  // The process ending does not wait for them (their time-outs are 20 s and more).
  const auto began = std::chrono::steady_clock::now();
  runtime_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
  EXPECT_EQ(read_until_close(half.get(), std::chrono::seconds(5)), "");
}

// Sends a request head announcing `length` body bytes and none of them; the connection is kept.
Socket announce_body(std::uint16_t port, std::string_view path, std::size_t length,
                     std::string_view token, const char* from = nullptr) {
  Socket socket = connect_loopback(port, from);
  std::string head = "POST " + std::string(path) +
                     " HTTP/1.1\r\nContent-Length: " + std::to_string(length) + "\r\n";
  if (!token.empty()) head += "Authorization: Bearer " + std::string(token) + "\r\n";
  send_all(socket.get(), head + "\r\n");
  return socket;
}

// A stranger's 4 MiB body used to be read and parsed before its token was looked at: a few such
// connections made the host hold gigabytes. Everything a change or a sign-out is refused for is
// in its head, and answered from it.
TEST_F(TransportTest, ChangesAndSignOutsAreJudgedOnTheHeadBeforeTheBody) {
  start();
  const std::string reader = sign_in("lecteur1");
  const std::string manager = sign_in("gerant");
  struct Case {
    std::string path;
    std::string token;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"/api/wifi/mutate", "", 401, R"({"ok":false,"erreur":"Jeton de session manquant."})"},
      {"/api/wifi/mutate", "inconnu", 401,
       R"({"ok":false,"erreur":"Session inconnue ou expirée."})"},
      {"/api/wifi/mutate", reader, 403,
       R"({"ok":false,"erreur":"Rôle Lecteur : accès strictement en lecture seule."})"},
      {"/api/wifi/logout", "", 200, R"({"ok":true})"},
      {"/api/wifi/logout", "inconnu", 200, R"({"ok":true})"},
  };
  for (const auto& c : cases) {
    Socket socket = announce_body(port_, c.path, 4'194'304, c.token);
    const HttpReply reply = parse_reply(read_until_close(socket.get(), std::chrono::seconds(5)));
    EXPECT_EQ(reply.status, c.status) << c.path << " " << c.token;
    EXPECT_EQ(reply.body, c.body) << c.path << " " << c.token;
  }
  // A session allowed to write is waited for: its body is read.
  Socket allowed = announce_body(port_, "/api/wifi/mutate", 100, manager);
  EXPECT_EQ(net::wait_readable(allowed.get(), 300), 0);
  send_all(allowed.get(), std::string(100, ' '));
  EXPECT_EQ(parse_reply(read_until_close(allowed.get())).status, 400);
  // The reader's session is still whole after its refusal; a sign-out ends it.
  EXPECT_EQ(get("/api/wifi/snapshot", reader).status, 200);
  EXPECT_EQ(post("/api/wifi/logout", Json::object(), reader).body, R"({"ok":true})");
  EXPECT_EQ(get("/api/wifi/snapshot", reader).status, 401);
}

// Small shares, so that a few announced bodies reach them.
class BodyShareTest : public LanServerTest {
 protected:
  LanStartSettings settings() override {
    LanStartSettings s = LanServerTest::settings();
    s.server.max_body_bytes_per_address = 2'000'000;
    s.server.max_body_bytes_total = 3'000'000;
    s.server.read_timeout = std::chrono::milliseconds(20000);
    s.server.request_deadline = std::chrono::milliseconds(30000);
    s.server.body_deadline = std::chrono::milliseconds(20000);
    return s;
  }
};

TEST_F(BodyShareTest, BodiesBeingReadAreBoundedPerAddressAndInTotal) {
  start();
  const std::string token = sign_in("gerant");
  const std::string busy =
      "Serveur Wi-Fi local occupé : trop de données en cours de réception. Réessayez dans un "
      "instant.";
  struct Step {
    const char* from;
    std::size_t length;
    bool refused;
  };
  // Held: 1.5 MB from .2, then .2's share is spent; 1 MB from .3, then the total is.
  const std::vector<Step> steps = {{"127.0.0.2", 1'500'000, false},
                                   {"127.0.0.2", 1'000'000, true},
                                   {"127.0.0.3", 1'000'000, false},
                                   {"127.0.0.4", 1'000'000, true},
                                   {"127.0.0.4", 400'000, false}};
  std::vector<Socket> held;
  for (const auto& step : steps) {
    Socket socket = announce_body(port_, "/api/wifi/mutate", step.length, token, step.from);
    if (step.refused) {
      const HttpReply reply = parse_reply(read_until_close(socket.get(), std::chrono::seconds(5)));
      EXPECT_EQ(reply.status, 503) << step.from << " " << step.length;
      EXPECT_EQ(reply.erreur(), busy) << step.from << " " << step.length;
    } else {
      EXPECT_EQ(net::wait_readable(socket.get(), 300), 0) << step.from << " " << step.length;
      held.push_back(std::move(socket));
    }
  }
  // A small change from another device still fits, and is applied.
  const Json change = {{"op_uuid", "petit"},
                       {"type", "upsert"},
                       {"table", "caisse_parking"},
                       {"record", {{"id", "c1"}}}};
  EXPECT_EQ(raw_request(port_, request_text("POST", "/api/wifi/mutate", dump_json(change), token),
                        "127.0.0.5")
                .status,
            200);
  // Once the first body goes, its room is free again.
  held.front() = Socket();
  EXPECT_TRUE(wait_until([&] {
    Socket again = announce_body(port_, "/api/wifi/mutate", 1'000'000, token, "127.0.0.6");
    return net::wait_readable(again.get(), 200) == 0;
  }));
}

// 100 clients sending their bodies slowly, from 13 addresses (8 each), held the 64 connections:
// 79 % of the requests of the team's phones were refused. The body has a deadline of its own, and
// the last connections are kept for addresses that hold a session.
TEST_F(BodyShareTest, StrangersNeverTakeTheConnectionsKeptForSessions) {
  start();
  const std::string token = sign_in("gerant");  // this device (127.0.0.1) holds a session
  std::vector<Socket> slow;
  int refused = 0;
  for (int address = 0; address < 13; ++address) {
    const std::string from = "127.0.3." + std::to_string(address + 1);
    for (int i = 0; i < 8; ++i) {
      Socket socket = announce_body(port_, "/api/wifi/rejoindre", 1000, "", from.c_str());
      if (net::wait_readable(socket.get(), 50) > 0) {
        refused +=
            parse_reply(read_until_close(socket.get(), std::chrono::seconds(2))).status == 503;
      } else {
        slow.push_back(std::move(socket));
      }
    }
  }
  ASSERT_TRUE(wait_until([&] { return runtime_->server->active_connections() == 48; }))
      << runtime_->server->active_connections();
  EXPECT_EQ(refused, 104 - 48);
  EXPECT_EQ(raw_request(port_, request_text("GET", "/api/wifi/info"), "127.0.0.77").status, 503);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(get("/api/wifi/snapshot", token).status, 200) << i;
  }
}

// A body trickled within the read time-out is let go at its own deadline, long before the
// request's.
class BodyDeadlineTest : public LanServerTest {
 protected:
  LanStartSettings settings() override {
    LanStartSettings s = LanServerTest::settings();
    s.server.read_timeout = std::chrono::milliseconds(5000);
    s.server.request_deadline = std::chrono::milliseconds(20000);
    s.server.body_deadline = std::chrono::milliseconds(1000);
    return s;
  }
};

TEST_F(BodyDeadlineTest, ABodyHasADeadlineOfItsOwn) {
  start();
  Socket socket = connect_loopback(port_);
  send_all(socket.get(), "POST /api/wifi/rejoindre HTTP/1.1\r\nContent-Length: 1000\r\n\r\n");
  const auto began = std::chrono::steady_clock::now();
  bool answered = false;
  for (int i = 0; i < 150 && !answered; ++i) {
    send_all(socket.get(), " ");
    answered = net::wait_readable(socket.get(), 100) > 0;
  }
  ASSERT_TRUE(answered);
  // What arrived is answered as a short body (not JSON: the code is missing).
  EXPECT_EQ(parse_reply(read_until_close(socket.get())).status, 404);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(5000));
}

}  // namespace
}  // namespace kavori::testing
