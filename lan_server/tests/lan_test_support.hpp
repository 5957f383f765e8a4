// Shared helpers of the LAN server tests: a loopback HTTP client and a server fixture with an
// injected clock and a temporary data folder.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kavori/common/atomic_file.hpp"
#include "kavori/lan/api.hpp"
#include "kavori/lan/control.hpp"
#include "kavori/lan/net.hpp"
#include "kavori/lan/server.hpp"
#include "kavori/lan/text.hpp"

namespace kavori::testing {

// The parsed answer to one raw request; every field keeps its default when the server sent nothing
// or no complete head, so `status` 0 means no readable status line.
struct HttpReply {
  bool answered = false;  // false when the server closed without a byte
  std::string raw;
  int status = 0;
  std::string head;
  std::map<std::string, std::string> headers;  // lower-cased names
  std::string body;

  // Parses without exceptions, so a body that is not JSON yields a discarded value rather than
  // throwing.
  Json json() const { return Json::parse(body, nullptr, false); }
  // Returns the string under "erreur" when the body is an object holding one, and an empty string
  // for anything else, including a non-JSON body.
  std::string erreur() const {
    const Json j = json();
    return j.is_object() && j.contains("erreur") && j["erreur"].is_string()
               ? j["erreur"].get<std::string>()
               : std::string();
  }
};

// Splits the raw bytes at the first blank line: `head` keeps everything up to and including
// "\r\n\r\n", `body` everything after it, so a body is never cut by its own content.
inline HttpReply parse_reply(std::string raw) {
  HttpReply reply;
  reply.raw = std::move(raw);
  // Any byte at all counts as answered, even when no head could be found below.
  reply.answered = !reply.raw.empty();
  const auto end = reply.raw.find("\r\n\r\n");
  // Without a blank line, only `raw` and `answered` are set.
  if (end == std::string::npos) return reply;
  reply.head = reply.raw.substr(0, end + 4);
  reply.body = reply.raw.substr(end + 4);
  // Only an HTTP/1.1 status line is read: for "HTTP/1.1 404 Not Found", atoi from the tenth
  // character gives 404.
  if (reply.head.rfind("HTTP/1.1 ", 0) == 0) reply.status = std::atoi(reply.head.c_str() + 9);
  // Skips the status line; the head always holds "\r\n" because it ends with "\r\n\r\n", so the
  // first header starts two bytes past the first line break.
  std::size_t pos = reply.head.find("\r\n") + 2;
  // The last header line ends exactly at `end`, so each `eol` is found and the loop stops there.
  while (pos < end) {
    const auto eol = reply.head.find("\r\n", pos);
    const std::string line = reply.head.substr(pos, eol - pos);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
      // A repeated header keeps only its last value, since the map slot is overwritten.
      reply.headers[ascii_lower(line.substr(0, colon))] = std::string(trim(line.substr(colon + 1)));
    }
    pos = eol + 2;
  }
  return reply;
}

// Connects to the server on 127.0.0.1; `from` picks another loopback source address
// (127.0.0.2 ...), so that one machine plays several devices of the Wi-Fi.
inline constexpr std::uint32_t kLoopback = 0x7F000001;  // 127.0.0.1

// A TCP socket bound to `from` (a loopback address, or any when null); not valid on failure.
inline Socket bound_socket(const char* from) {
  // With no `from`, the socket is left unbound and the system picks the source address at connect
  // time.
  Socket socket(net::open_stream());
  if (!socket.valid() || from == nullptr) return socket;
  const auto source = net::parse_ipv4(from);
  // Port 0 lets the system choose the source port; a text that is not an IPv4 address or a failed
  // bind gives back an invalid socket.
  if (!source || !net::bind(socket.get(), net::Endpoint{*source, 0})) return Socket();
  return socket;
}

// Connects to the server on 127.0.0.1; `from` picks another loopback source address
// (127.0.0.2 ...), so that one machine plays several devices of the Wi-Fi.
inline Socket connect_loopback(std::uint16_t port, const char* from = nullptr) {
  Socket socket = bound_socket(from);
  // An invalid socket from the bind step and a refused connection both end in the same invalid
  // socket.
  if (!socket.valid() || !net::connect(socket.get(), net::Endpoint{kLoopback, port})) {
    return Socket();
  }
  return socket;
}

// Loops because one send may take only part of the data; the sent count is dropped from the front
// until nothing is left, and a zero or negative count stops with false.
inline bool send_all(net::NativeSocket fd, std::string_view data) {
  while (!data.empty()) {
    const long sent = net::send(fd, &data, 1);
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Reads until the server closes or `timeout` passes.
inline std::string read_until_close(net::NativeSocket fd,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
  // The remaining time is recomputed on each pass, so the whole read, not each wait, is bounded by
  // `timeout`.
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char chunk[65536];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (net::wait_readable(fd, static_cast<int>(left.count())) <= 0) break;
    const long got = net::receive(fd, chunk, sizeof chunk);
    // Zero means the server closed the connection; negative means a receive error. Either ends the
    // read with what was gathered.
    if (got <= 0) break;
    out.append(chunk, static_cast<std::size_t>(got));
  }
  return out;
}

// One connection per request: the reply is only complete once the server closes. A failed
// connection returns a default reply with `answered` false and `status` 0.
inline HttpReply raw_request(std::uint16_t port, std::string_view bytes,
                             const char* from = nullptr) {
  Socket socket = connect_loopback(port, from);
  if (!socket.valid()) return {};
  send_all(socket.get(), bytes);
  return parse_reply(read_until_close(socket.get()));
}

inline std::string request_text(std::string_view method, std::string_view target,
                                std::string_view body = {}, std::string_view token = {}) {
  std::string text =
      std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!token.empty()) text += "Authorization: Bearer " + std::string(token) + "\r\n";
  if (!body.empty() || method == "POST") {
    text +=
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  text += "\r\n";
  text += body;
  return text;
}

/// Median time in ms of `count` requests for /api/wifi/info sent from `from` (another device);
/// each must be answered 200.
inline double median_info_ms(std::uint16_t port, int count, const char* from = "127.0.0.3") {
  std::vector<double> took;
  for (int i = 0; i < count; ++i) {
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(raw_request(port, request_text("GET", "/api/wifi/info"), from).status, 200);
    took.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began)
            .count());
  }
  // After sorting, the element at size/2 is taken: for 5 timings the third, for 4 the upper of the
  // two middle ones.
  std::sort(took.begin(), took.end());
  return took[took.size() / 2];
}

// Binds to port 0 so the system assigns a free port, reads it back and closes the socket on
// return, releasing the port for the server. Returns 0 when any step fails.
inline std::uint16_t free_port() {
  Socket socket(net::open_stream());
  if (!socket.valid() || !net::bind(socket.get(), net::Endpoint{kLoopback, 0})) return 0;
  const auto bound = net::local_endpoint(socket.get());
  return bound ? bound->port : 0;
}

// A new empty folder of its own under the temporary folder; empty on failure.
inline std::filesystem::path make_temp_folder() {
  const auto base = std::filesystem::temp_directory_path();
  // create_directory answers false for a folder that already exists, so a name already taken just
  // moves on to the next random name, at most 16 times.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const auto folder = base / ("kavori-lan-" + random_lower_hex(6));
    std::error_code ec;
    if (std::filesystem::create_directory(folder, ec)) return folder;
  }
  return {};
}

// Builds the hashes the way sign_in sends them: for "guichet" the PIN hash is "pin-guichet" and
// the password hash "mdp-hash-guichet". An empty role or password leaves that field out.
inline Json account(std::string id, std::string identifiant, std::string role, bool actif = true,
                    std::string password = "mdp-" + std::string("hash")) {
  Json a = Json::object();
  a["id"] = id;
  a["identifiant"] = identifiant;
  a["nom_complet"] = "Nom " + identifiant;
  if (!role.empty()) a["role"] = role;
  a["actif"] = actif;
  a["premier_acces"] = false;
  a["sel_hex"] = "sel-" + identifiant;
  a["pin_hash_hex"] = "pin-" + identifiant;
  if (!password.empty()) a["mot_de_passe_hash_hex"] = password + "-" + identifiant;
  return a;
}

// Accounts of every role, an inactive one, one at its first access and an owner without password.
inline Json sample_snapshot() {
  // The seven accounts have "nouveau" as the only one with premier_acces true, and "patron" with
  // no password hash. Only entrees_parking holds a record, "t1"; the other four tables and both
  // lists are empty.
  Json snapshot = Json::object();
  snapshot["app_nom"] = "KAVORI Morvane Pro";
  snapshot["app_version"] = "1.0.1";
  snapshot["identifiant_paquet"] = "com.kavori.morvane";
  snapshot["structure"] = Json{{"nomOrganisme", "Parking du Port"}, {"devise", "EUR"}};
  Json comptes = Json::array();
  comptes.push_back(account("c-prop", "patron", "proprietaire", true, ""));
  comptes.push_back(account("c-gest", "gerant", "gestionnaire"));
  comptes.push_back(account("c-oper", "guichet", "operateur"));
  comptes.push_back(account("c-lect", "lecteur1", "lecteur"));
  comptes.push_back(account("c-stag", "stagiaire", "stagiaire"));
  comptes.push_back(account("c-off", "ancien", "operateur", false));
  Json first = account("c-new", "nouveau", "operateur");
  first["premier_acces"] = true;
  comptes.push_back(first);
  snapshot["comptes"] = comptes;
  snapshot["invitations"] = Json::array();
  Json tables = Json::object();
  tables["entrees_parking"] = Json::array({Json{{"id", "t1"},
                                                {"plaque", "AB-123-CD"},
                                                {"version_enregistrement", 3},
                                                {"cree_le", "2026-01-01T08:00:00.000Z"}}});
  tables["abonnements_parking"] = Json::array();
  tables["tarifs_places"] = Json::array();
  tables["gardiens_rondes"] = Json::array();
  tables["caisse_parking"] = Json::array();
  snapshot["tables"] = tables;
  snapshot["tombstones"] = Json::array();
  return snapshot;
}

// Drops the three secret fields so an account can be compared with what the server hands out; a
// field that is absent is simply not erased.
inline Json strip_test_secrets(Json a) {
  a.erase("sel_hex");
  a.erase("pin_hash_hex");
  a.erase("mot_de_passe_hash_hex");
  return a;
}

class LanServerTest : public ::testing::Test {
 protected:
  // Each test gets its own folder and runtime; ASSERT_FALSE returns from SetUp before a runtime is
  // made when no folder could be created.
  void SetUp() override {
    folder_ = make_temp_folder();
    ASSERT_FALSE(folder_.empty());
    runtime_ = make_runtime();
  }

  void TearDown() override {
    // The runtime is destroyed before its data folder is removed. Errors on removal are ignored so
    // that a leftover file does not fail the test.
    runtime_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::unique_ptr<WifiRuntime> make_runtime() {
    LanEnvironment environment;
    // The lambda holds its own copy of the shared pointer, so the runtime reads the same counter
    // that advance() moves, however long either lives.
    environment.now_ms = [clock = clock_] { return clock->load(); };
    environment.data_root = folder_;
    return std::make_unique<WifiRuntime>(std::move(environment));
  }

  // Virtual so a derived fixture can change the settings. Only index.html, assets/app.js and
  // favicon.svg are served; any other path finds nothing.
  virtual LanStartSettings settings() {
    LanStartSettings s;
    s.probe_address = [] { return std::string("192.0.2.10"); };
    s.server.files.find_file = [](std::string_view path) -> std::optional<StaticFile> {
      if (path == "index.html") {
        return StaticFile{"<html><head><title>K</title></head><body>ok</body></html>",
                          "text/html; charset=utf-8"};
      }
      if (path == "assets/app.js")
        return StaticFile{"console.log(1);", "application/javascript; charset=utf-8"};
      if (path == "favicon.svg") return StaticFile{"<svg/>", "image/svg+xml"};
      return std::nullopt;
    };
    s.server.read_timeout = std::chrono::milliseconds(2000);
    s.server.request_deadline = std::chrono::milliseconds(4000);
    return s;
  }

  // The ASSERT returns from start on failure, leaving `port_` as it was; on success the port is
  // read from the "port" field of the outcome's JSON text.
  void start(const Json& snapshot = sample_snapshot()) {
    const LanOutcome outcome =
        start_lan_server(*runtime_, free_port(), dump_json(snapshot), settings());
    ASSERT_TRUE(outcome.ok) << outcome.text;
    port_ = Json::parse(outcome.text)["port"].get<std::uint16_t>();
  }

  HttpReply get(std::string_view target, std::string_view token = {}) {
    return raw_request(port_, request_text("GET", target, {}, token));
  }
  HttpReply post(std::string_view target, const Json& body, std::string_view token = {}) {
    return raw_request(port_, request_text("POST", target, dump_json(body), token));
  }
  // Sends from another loopback source address and without a token, as a second device on the
  // network would.
  HttpReply post_from(const char* from, std::string_view target, const Json& body) {
    return raw_request(port_, request_text("POST", target, dump_json(body)), from);
  }

  // Signs in an account of the sample snapshot and returns its bearer token.
  std::string sign_in(const std::string& identifiant) {
    Json body = {{"identifiant", identifiant},
                 {"pin_hash_hex", "pin-" + identifiant},
                 {"mot_de_passe_hash_hex", "mdp-hash-" + identifiant},
                 {"device_label", "Téléphone"}};
    const HttpReply reply = post("/api/wifi/login", body);
    EXPECT_EQ(reply.status, 200) << reply.body;
    const Json j = reply.json();
    return j.is_object() && j.contains("token") ? j["token"].get<std::string>() : std::string();
  }

  HttpReply mutate(std::string_view token, const Json& mutation) {
    return post("/api/wifi/mutate", mutation, token);
  }

  std::filesystem::path state_file() const {
    // The folder under KAVORI matches the sample snapshot's identifiant_paquet.
    return folder_ / "KAVORI" / "com.kavori.morvane" / "wifi_state.json";
  }
  // Puts a `wifi_state.json` in place as an earlier run would have left it.
  bool write_state_text(std::string_view text) const {
    AtomicWriteOptions options;
    options.file_mode = 0600;
    options.folder_mode = 0700;
    // write_file_atomically returns a value only on failure, so an empty result means the file was
    // written; the modes allow access to the owner alone.
    return !write_file_atomically(state_file(), text, options).has_value();
  }
  void advance(std::int64_t ms) { clock_->fetch_add(ms); }

  std::filesystem::path folder_;
  std::shared_ptr<std::atomic<std::int64_t>> clock_ =
      std::make_shared<std::atomic<std::int64_t>>(1'767'225'600'000);  // 2026-01-01
  std::unique_ptr<WifiRuntime> runtime_;
  // Stays 0 until a server has been started and its port recorded.
  std::uint16_t port_ = 0;
};

}  // namespace kavori::testing
