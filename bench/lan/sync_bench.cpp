// What keeping a phone in step costs with a year of tickets, over loopback: the bytes of a poll
// when nothing changed, the delay and bytes for one changed ticket to reach a phone polling every
// 4 s, the bytes of a first sign-in (page, its assets and the first full snapshot, gzip as a
// browser accepts it), and the principal device's publication times. Prints each figure beside
// its goal.
// Usage: kavori_lan_sync_bench [--records N] [--dist <built UI folder>]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kavori/lan/api.hpp"
#include "kavori/lan/control.hpp"

using namespace kavori;
using Clock = std::chrono::steady_clock;

namespace {

// Each of these stores gets an empty array in every snapshot, but only entrees_parking is ever
// filled, so a snapshot always carries all five stores with four of them empty.
constexpr const char* kStores[] = {"entrees_parking", "abonnements_parking", "tarifs_places",
                                   "gardiens_rondes", "caisse_parking"};

// Gives 32 hex digits in the 8-4-4-4-12 grouping (36 characters with the dashes), with no version
// or variant digits set. It draws from the caller's generator, so a fixed seed yields the same ids
// on every run.
std::string uuid_like(std::mt19937_64& random) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) text += '-';
    text += kHex[random() % 16];
  }
  return text;
}

// Days stop at 28, so every month gives a real date; the year is fixed.
std::string date_text(std::mt19937_64& random) {
  char text[32];
  std::snprintf(text, sizeof text, "2026-%02d-%02d", static_cast<int>(1 + random() % 12),
                static_cast<int>(1 + random() % 28));
  return text;
}

// The date followed by time, milliseconds and "Z": 24 characters, well inside the 40-byte buffer.
std::string stamp_text(std::mt19937_64& random) {
  char text[40];
  std::snprintf(text, sizeof text, "%sT%02d:%02d:%02d.%03dZ", date_text(random).c_str(),
                static_cast<int>(random() % 24), static_cast<int>(random() % 60),
                static_cast<int>(random() % 60), static_cast<int>(random() % 1000));
  return text;
}

// A ticket as the entries module stores it: its fields, the stamps the record engine adds.
Json ticket(long number, std::mt19937_64& random) {
  // Static lists are built once and shared by every call; each field is picked from them by
  // `pick`.
  static const std::vector<std::string> kTypes = {"Voiture tourisme", "Pick-up / 4x4",
                                                  "Moto / Scooter", "Camionnette / Utilitaire",
                                                  "Minibus / Bus"};
  static const std::vector<std::string> kZones = {"Zone A — Commerçants", "Zone B — Résidents",
                                                  "Zone C — Passage journalier",
                                                  "Zone D — Utilitaires & 4x4"};
  static const std::vector<std::string> kPayments = {"Espèces",      "MTN Mobile Money",
                                                     "Airtel Money", "Orange Money",
                                                     "Wave",         "Couvert par abonnement"};
  static const std::vector<std::string> kStatuses = {"Stationné (en cours)", "Sorti & Réglé",
                                                     "Nuitée prolongée", "Impayé / Incident"};
  static const std::vector<std::string> kFirst = {"Jean-Baptiste", "Aminata", "Moussa",  "Clarisse",
                                                  "Serge",         "Fatou",   "Koffi",   "Mireille",
                                                  "Ibrahim",       "Nadège",  "Olivier", "Awa"};
  static const std::vector<std::string> kLast = {"Moreau",  "Diallo", "Traoré", "Mbemba",
                                                 "Kouassi", "Ndiaye", "Okemba", "Mabiala",
                                                 "Sow",     "Loemba", "Kaboré", "Bouiti"};
  static const std::vector<std::string> kNotes = {
      "Entrée %02dh%02d, clés au gardien.", "Arrivé %02dh%02d, sans dommage.",
      "Entrée %02dh%02d, pare-brise fêlé.", "%02dh%02d, nuitée, clés gardées."};
  // Picks an entry with the index taken modulo the list size, using one draw of the generator.
  const auto pick = [&](const std::vector<std::string>& list) {
    return list[random() % list.size()];
  };
  // Two letters, four digits and two letters, e.g. "KM-0042-TB": 10 characters plus the
  // terminator, within 16.
  char plate[16];
  std::snprintf(plate, sizeof plate, "%c%c-%04d-%c%c", 'A' + static_cast<int>(random() % 26),
                'A' + static_cast<int>(random() % 26), static_cast<int>(random() % 10000),
                'A' + static_cast<int>(random() % 26), 'A' + static_cast<int>(random() % 26));
  // Every note format has two %02d fields, filled here with an hour and a minute; 160 bytes leaves
  // room for the accented characters, which take two bytes each in UTF-8.
  char note[160];
  std::snprintf(note, sizeof note, pick(kNotes).c_str(), static_cast<int>(random() % 24),
                static_cast<int>(random() % 60));
  // Quantity runs from 1 to 5 and price from 500 to 3000 in steps of 500. One ticket in four is
  // short by one unit price: quantity 3 at 1500 gives a total of 4500, paid 3000, and
  // reste_a_payer 1500.
  const long quantity = 1 + static_cast<long>(random() % 5);
  const long price = 500 * (1 + static_cast<long>(random() % 6));
  const long paid = quantity * price - (random() % 4 == 0 ? price : 0);
  Json record = Json::object();
  record["id"] = uuid_like(random);
  record["numero_ticket"] = "ENT-" + std::to_string(100000 + number);
  record["date_entree"] = date_text(random);
  record["immatriculation"] = plate;
  record["type_vehicule"] = pick(kTypes);
  record["conducteur"] = pick(kFirst) + " " + pick(kLast);
  record["zone_place"] = pick(kZones);
  record["quantite"] = quantity;
  record["prix_unitaire"] = price;
  record["montant_total"] = quantity * price;
  record["montant_verse"] = paid;
  record["reste_a_payer"] = quantity * price - paid;
  record["mode_paiement"] = pick(kPayments);
  record["statut"] = pick(kStatuses);
  record["observations"] = note;
  record["cree_le"] = stamp_text(random);
  record["modifie_le"] = stamp_text(random);
  // Version from 1 to 4; (b) later adds one to the chosen ticket's value.
  record["version_enregistrement"] = 1 + static_cast<long>(random() % 4);
  record["est_exemple"] = false;
  record["est_formation"] = false;
  return record;
}

// The fixed seed makes every call return the same records. Part (d) relies on this to rebuild the
// same text before the unchanged republication.
Json make_snapshot(long records) {
  std::mt19937_64 random(20260314);
  Json tables = Json::object();
  for (const char* store : kStores) tables[store] = Json::array();
  // Tickets are numbered ENT-100000 upward, in the order drawn from the one generator.
  for (long i = 0; i < records; ++i) tables["entrees_parking"].push_back(ticket(i, random));
  // The identifiant "guichet" and pin_hash_hex "pin" are what the salt request and the login below
  // send, so the sign-in succeeds.
  Json account = {{"id", "c-bench"},
                  {"identifiant", "guichet"},
                  {"nom_complet", "Guichet du Port"},
                  {"role", "operateur"},
                  {"actif", true},
                  {"premier_acces", false},
                  {"sel_hex", "00112233445566778899aabbccddeeff"},
                  {"pin_hash_hex", "pin"}};
  Json snapshot = Json::object();
  snapshot["app_nom"] = "KAVORI Morvane Pro";
  snapshot["app_version"] = "1.0.1";
  snapshot["identifiant_paquet"] = "com.kavori.morvane";
  snapshot["structure"] = {{"nomOrganisme", "Parking du Port"}, {"devise", "XAF"}};
  snapshot["comptes"] = Json::array({account});
  snapshot["invitations"] = Json::array();
  snapshot["tables"] = std::move(tables);
  snapshot["tombstones"] = Json::array();
  return snapshot;
}

// --- a loopback client that counts what crosses the wire ---------------------------------------

struct Exchange {
  // Bytes of the whole request as built, even if sending stopped early.
  std::size_t sent = 0;
  // Raw bytes read, headers included, before any gunzip: the size on the wire.
  std::size_t received = 0;
  // Stays 0 when the connection fails or no header end is found.
  int status = 0;
  bool gzip = false;
  std::string body;  // decoded
};

// windowBits 15 + 16 makes zlib expect a gzip wrapper. An init failure returns an empty text.
// Inflating goes 1 MiB at a time until the status leaves Z_OK (Z_STREAM_END at the end), so a
// cut-off stream yields what was decoded so far.
std::string gunzip(const std::string& compressed) {
  z_stream stream{};
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return {};
  std::string out;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  int status = Z_OK;
  std::vector<char> chunk(1 << 20);
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
    stream.avail_out = static_cast<uInt>(chunk.size());
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(chunk.data(), chunk.size() - stream.avail_out);
  }
  inflateEnd(&stream);
  return out;
}

// One request with the headers a phone's browser sends.
Exchange fetch(std::uint16_t port, const std::string& method, const std::string& target,
               const std::string& token = {}, const std::string& body = {}) {
  // A new connection for each request; the response is everything read until recv returns 0 or
  // fails.
  Exchange exchange;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On a failed connect the exchange comes back with zero counts and status 0.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return exchange;
  }
  // The headers copy a phone's browser so that the counted bytes include a real request's
  // overhead. Accept-Encoding lets the server answer with gzip.
  std::string request = method + " " + target +
                        " HTTP/1.1\r\nHost: kavori-maitre.lan:47820\r\n"
                        "User-Agent: Mozilla/5.0 (Linux; Android 14; SM-A155F) AppleWebKit/537.36 "
                        "(KHTML, like Gecko) Chrome/131.0.0.0 Mobile Safari/537.36\r\n"
                        "Accept: */*\r\nAccept-Encoding: gzip, deflate\r\n"
                        "Accept-Language: fr-FR,fr;q=0.9,en;q=0.8\r\n"
                        "Referer: http://kavori-maitre.lan:47820/\r\nConnection: keep-alive\r\n";
  if (!token.empty()) request += "Authorization: Bearer " + token + "\r\n";
  // Only POST carries a body, so only it gets the content headers and an Origin.
  if (method == "POST") {
    request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nOrigin: http://kavori-maitre.lan:47820\r\n";
  }
  request += "\r\n" + body;
  // Loops over partial sends. MSG_NOSIGNAL turns a closed peer into an error return instead of
  // SIGPIPE.
  for (std::size_t at = 0; at < request.size();) {
    const ssize_t sent = ::send(fd, request.data() + at, request.size() - at, MSG_NOSIGNAL);
    if (sent <= 0) break;
    at += static_cast<std::size_t>(sent);
  }
  exchange.sent = request.size();
  std::string raw;
  std::vector<char> chunk(1 << 20);
  while (true) {
    const ssize_t got = ::recv(fd, chunk.data(), chunk.size(), 0);
    if (got <= 0) break;
    raw.append(chunk.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  exchange.received = raw.size();
  // With "HTTP/1.1 200 OK", offset 9 is just past "HTTP/1.1 ", so atoi reads 200. The size check
  // keeps that offset inside the text.
  const auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos || raw.size() < 12) return exchange;
  exchange.status = std::atoi(raw.c_str() + 9);
  const std::string head = raw.substr(0, end);
  // The gzip test looks for this exact spelling in the headers only.
  exchange.gzip = head.find("Content-Encoding: gzip") != std::string::npos;
  // The body is everything after the blank line, taken as it came, with no chunk or length
  // handling.
  exchange.body = raw.substr(end + 4);
  if (exchange.gzip) exchange.body = gunzip(exchange.body);
  return exchange;
}

// Characters that may belong to a referenced path, used both to find where a name ends and to
// reject a marker found in the middle of a word.
bool path_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-' ||
         c == '/';
}

// Files a page or a script refers to: "assets/…", "icones/…", "medias/…", "favicon.svg", and
// within a script of assets/, its sibling chunks as "./name.js".
std::vector<std::string> references(const std::string& text, bool in_assets) {
  std::vector<std::string> found;
  // A marker is skipped when the character before it is a path character other than '/'. So
  // "/assets/x" and "\"assets/x" count, but "../x" does not for "./". The name runs over path
  // characters and must contain a dot. For "./" the two characters are dropped and /assets/ is put
  // in front: "./index-ab12.js" becomes "/assets/index-ab12.js". Duplicates may come out; the
  // caller removes them.
  const auto collect = [&](std::string_view marker, const std::string& prefix) {
    for (std::size_t at = text.find(marker); at != std::string::npos;
         at = text.find(marker, at + 1)) {
      if (at > 0 && path_char(text[at - 1]) && text[at - 1] != '/') continue;
      std::size_t end = at + marker.size();
      while (end < text.size() && path_char(text[end])) ++end;
      const std::string name = text.substr(at + marker.size(), end - at - marker.size());
      if (!name.empty() && name.find('.') != std::string::npos) {
        found.push_back(prefix + std::string(marker.substr(marker[0] == '.' ? 2 : 0)) + name);
      }
    }
  };
  // Each folder marker keeps its own name behind a leading "/", e.g. "assets/app.css" becomes
  // "/assets/app.css".
  for (std::string_view folder : {"assets/", "icones/", "medias/"}) collect(folder, "/");
  if (text.find("favicon.svg") != std::string::npos) found.push_back("/favicon.svg");
  // Sibling chunks are looked for only inside scripts served from /assets/.
  if (in_assets) collect("./", "/assets/");
  return found;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Binary kilobytes (1024) for the (b) byte goal.
std::string kib(std::size_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
  return text;
}

// Divides by 1e6 and prints "MB", the unit the (c) goal is stated in.
std::string mib(std::size_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

}  // namespace

// Arguments come in flag and value pairs. Unknown flags and a last flag with no value are ignored.
// Without --records, 100000 tickets are used.
int main(int argc, char** argv) {
  long records = 100000;
  std::string dist;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--records") == 0) records = std::atol(argv[i + 1]);
    if (std::strcmp(argv[i], "--dist") == 0) dist = argv[i + 1];
  }
  // mkdtemp replaces the XXXXXX in place in the string's own buffer; the folder is removed at the
  // end.
  std::string pattern = (std::filesystem::temp_directory_path() / "kavori-sync-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const std::filesystem::path folder = pattern;

  LanEnvironment environment = default_lan_environment();
  environment.data_root = folder;  // the state file is written as in use
  WifiRuntime runtime(std::move(environment));
  LanStartSettings settings;
  settings.probe_address = [] { return std::string("127.0.0.1"); };
  // Only with --dist does the server have a page to serve; without it the page part of (c) stays
  // at 0.
  if (!dist.empty()) settings.server.files.dist_folder = std::filesystem::path(dist);

  // Kept parsed because (b) takes a ticket from it; it is released right after.
  Json snapshot = make_snapshot(records);
  const std::string snapshot_text = dump_json(snapshot);
  // Port 0 leaves the choice to the server; the port in use is read back from the outcome's JSON
  // text.
  const LanOutcome started = start_lan_server(runtime, 0, snapshot_text, settings);
  if (!started.ok) {
    std::fprintf(stderr, "%s\n", started.text.c_str());
    return 1;
  }
  const auto port = Json::parse(started.text)["port"].get<std::uint16_t>();
  std::printf("== Phone sync, %ld tickets (%s of snapshot JSON, %.0f bytes a ticket)\n", records,
              mib(snapshot_text.size()).c_str(),
              records > 0 ? static_cast<double>(snapshot_text.size()) / records : 0.0);

  // (c) First sign-in: the page and what it references, as a browser fetches them with gzip,
  // the sign-in exchanges, and the first full snapshot.
  std::size_t sign_in_bytes = 0;
  // The crawl uses a stack starting from "/". `seen` makes each path fetched once. Every fetch's
  // bytes are counted, failed ones included, but only "/" and .js or .css bodies are scanned for
  // further references.
  std::size_t page_bytes = 0;
  if (!dist.empty() && std::filesystem::exists(std::filesystem::path(dist) / "index.html")) {
    std::set<std::string> seen = {"/"};
    std::vector<std::string> queue = {"/"};
    while (!queue.empty()) {
      const std::string target = queue.back();
      queue.pop_back();
      const Exchange got = fetch(port, "GET", target);
      page_bytes += got.sent + got.received;
      if (got.status != 200) continue;
      if (target != "/" && target.find(".js") == std::string::npos &&
          target.find(".css") == std::string::npos) {
        continue;
      }
      // rfind with position 0 tests whether the target starts with /assets/.
      for (const auto& next : references(got.body, target.rfind("/assets/", 0) == 0)) {
        if (seen.insert(next).second) queue.push_back(next);
      }
    }
    sign_in_bytes += page_bytes;
  }
  // Only the received bytes of these two requests are added; the login below counts both
  // directions.
  sign_in_bytes += fetch(port, "GET", "/api/wifi/info").received;
  sign_in_bytes += fetch(port, "GET", "/api/wifi/salt?identifiant=guichet").received;
  const Exchange login =
      fetch(port, "POST", "/api/wifi/login", {},
            R"({"identifiant":"guichet","pin_hash_hex":"pin","device_label":"Téléphone"})");
  sign_in_bytes += login.sent + login.received;
  // Parsing without exceptions: a body that is not JSON gives a discarded value, so `value`
  // returns "" and the run stops.
  const std::string token = Json::parse(login.body, nullptr, false).value("token", "");
  if (token.empty()) {
    std::fprintf(stderr, "sign-in failed: %s\n", login.body.c_str());
    return 1;
  }
  auto started_at = Clock::now();
  // The timing covers the connection, the transfer and the gunzip in fetch.
  const Exchange full = fetch(port, "GET", "/api/wifi/snapshot", token);
  const double full_ms = ms_since(started_at);
  sign_in_bytes += full.sent + full.received;
  const Json first = Json::parse(full.body, nullptr, false);
  // The revision the phone holds, sent as `depuis` from now on; 0 when the answer has none.
  std::uint64_t held = first.value("revision", std::uint64_t{0});
  if (page_bytes == 0) {
    std::printf("(c) first sign-in: no built interface given (--dist), page not counted\n");
  }
  std::printf(
      "(c) first sign-in: %s on the wire (page and assets %s, full snapshot %s gzip for %s, "
      "%.0f ms) (goal <= 12 MB)\n",
      mib(sign_in_bytes).c_str(), mib(page_bytes).c_str(), mib(full.received).c_str(),
      mib(full.body.size()).c_str(), full_ms);

  // (a) A poll when nothing changed.
  const Exchange idle =
      fetch(port, "GET", "/api/wifi/snapshot?depuis=" + std::to_string(held), token);
  // The idle poll asks for changes since `held`, so its size is the cost of a poll that finds
  // nothing.
  std::printf(
      "(a) poll with depuis, nothing changed: %zu bytes on the wire (%zu sent, %zu "
      "received) (goal <= 2 KB)\n",
      idle.sent + idle.received, idle.sent, idle.received);

  // (b) One changed ticket reaching a phone that polls every 4 s; the change is published at
  // several moments of the phone's cycle.
  std::mt19937_64 random(7);
  // A copy of one ticket from the middle, made before the parsed snapshot is released on the next
  // line.
  Json changed_ticket = snapshot["tables"]["entrees_parking"][records / 2];
  snapshot = Json();
  double worst_ms = 0;
  std::size_t worst_bytes = 0;
  std::vector<double> partial_ms;
  // Publishing 0.1, 2.0 and 3.9 s after a poll means waiting about 3.9, 2.0 and 0.1 s for the next
  // one, so the worst case shows in the first run.
  for (const double offset_ms : {100.0, 2000.0, 3900.0}) {
    // Set by this thread, read by the phone thread. bytes_after and seen_at are written only by
    // the phone and read after the join.
    std::atomic<bool> published{false};
    // A plate unique to each run, so a change from an earlier run cannot end this one.
    const std::string plate = "BENCH-" + std::to_string(static_cast<int>(offset_ms));
    Clock::time_point published_at;
    std::size_t bytes_after = 0;
    Clock::time_point seen_at;
    // The first poll is immediate. Later ones follow a fixed 4 s schedule (sleep_until with
    // next_poll advanced by 4 s), so a slow fetch does not shift the cycle.
    std::thread phone([&] {
      auto next_poll = Clock::now();
      while (true) {
        std::this_thread::sleep_until(next_poll);
        next_poll += std::chrono::seconds(4);
        // Read before the request, so only polls started after the flag count toward bytes_after.
        const bool after = published.load();
        const Exchange poll =
            fetch(port, "GET", "/api/wifi/snapshot?depuis=" + std::to_string(held), token);
        if (after) bytes_after += poll.sent + poll.received;
        const Json answer = Json::parse(poll.body, nullptr, false);
        if (!answer.is_object()) continue;
        // Each answer moves `held` forward, so the next poll asks only for what came since.
        held = answer.value("revision", held);
        // The thread ends only when a poll carries the ticket with this run's plate; otherwise it
        // keeps polling.
        if (answer.contains("tables") && answer["tables"].contains("entrees_parking")) {
          for (const auto& r : answer["tables"]["entrees_parking"]) {
            if (r.value("immatriculation", "") == plate) {
              seen_at = Clock::now();
              return;
            }
          }
        }
      }
    });
    // The phone's first poll of this cycle is now; publish `offset_ms` later.
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(offset_ms));
    // The plate marks this run's change, and a higher version makes it a newer edition of the same
    // record.
    changed_ticket["immatriculation"] = plate;
    changed_ticket["version_enregistrement"] =
        changed_ticket["version_enregistrement"].get<int>() + 1;
    // A partial publication holds only the one store, with only the changed record.
    Json changes = Json::object();
    changes["tables"]["entrees_parking"] = Json::array({changed_ticket});
    // The stamp is taken before the flag and before publishing, so the measured delay includes the
    // publication itself.
    published_at = Clock::now();
    published = true;
    const LanOutcome outcome = publish_lan_changes(runtime, dump_json(changes));
    // These three publication times join the 20 of (d) in partial_ms.
    partial_ms.push_back(ms_since(published_at));
    if (!outcome.ok) {
      std::fprintf(stderr, "%s\n", outcome.text.c_str());
      return 1;
    }
    phone.join();
    // seen_at was written by the phone thread, which has ended by now.
    const double delay = std::chrono::duration<double, std::milli>(seen_at - published_at).count();
    std::printf(
        "(b) one changed ticket published %.1f s into the phone's 4 s cycle: seen after "
        "%.2f s, %zu bytes transferred meanwhile\n",
        offset_ms / 1000.0, delay / 1000.0, bytes_after);
    worst_ms = std::max(worst_ms, delay);
    worst_bytes = std::max(worst_bytes, bytes_after);
  }
  std::printf("(b) worst: %.2f s (goal <= 6 s), %s (goal <= 10 KB)\n", worst_ms / 1000.0,
              kib(worst_bytes).c_str());

  // (d) The principal device's publications: one record, and the whole snapshot unchanged.
  for (int i = 0; i < 20; ++i) {
    // A different quantity each time makes every publication a real change.
    changed_ticket["quantite"] = i;
    Json changes = Json::object();
    changes["tables"]["entrees_parking"] = Json::array({changed_ticket});
    const std::string text = dump_json(changes);
    started_at = Clock::now();
    (void)publish_lan_changes(runtime, text);
    partial_ms.push_back(ms_since(started_at));
  }
  // Sorted for the median: with 3 + 20 = 23 runs, index 11.
  std::sort(partial_ms.begin(), partial_ms.end());
  // The full text again, with the same ticket as published last, so that nothing changed.
  Json again = make_snapshot(records);
  for (auto& r : again["tables"]["entrees_parking"]) {
    if (r["id"] == changed_ticket["id"]) r = changed_ticket;
  }
  const std::string unchanged_text = dump_json(again);
  again = Json();
  // The revision before the full publications; the poll below with this `depuis` shows what a
  // phone is sent because of them.
  const std::uint64_t before_full = Json::parse(lan_status(runtime))["revision"];
  std::vector<double> full_publish_ms;
  // After sorting, index 1 of the three times is the median.
  for (int i = 0; i < 3; ++i) {
    started_at = Clock::now();
    (void)publish_lan_snapshot(runtime, unchanged_text);
    full_publish_ms.push_back(ms_since(started_at));
  }
  std::sort(full_publish_ms.begin(), full_publish_ms.end());
  const Exchange after_full =
      fetch(port, "GET", "/api/wifi/snapshot?depuis=" + std::to_string(before_full), token);
  // The count of stores in the answer's tables tells how many a phone would download again.
  const Json delta = Json::parse(after_full.body, nullptr, false);
  std::printf("(d) partial publication of one record: median %.2f ms, max %.2f ms (%zu runs)\n",
              partial_ms[partial_ms.size() / 2], partial_ms.back(), partial_ms.size());
  std::printf(
      "(d) full publication, nothing changed: median %.0f ms over 3 runs; a phone is then "
      "sent %zu changed stores (%zu bytes)\n",
      full_publish_ms[1], delta.is_object() ? delta["tables"].size() : 0, after_full.received);

  // The server is stopped before its state folder is removed; removal errors are ignored through
  // the error code.
  stop_lan_server(runtime);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
