/*
 * Checks the app scheme and the host bridge against fixed tables of inputs: which URLs count as
 * the app origin, which navigations pass, what type and policy each carried file is served with,
 * what status a refused path gets, and how the command dispatcher turns a JSON message into a
 * reply. Each table test loops over its cases under SCOPED_TRACE, so a failure names the input
 * that caused it. The last test mutates two seed strings at random with a fixed seed and checks
 * only the shape of what comes back.
 */
#include "app_scheme.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "carried_files.hpp"
#include "host_bridge.hpp"

namespace kavori {
namespace {

// Returns the value of the first header whose name matches exactly, case included, or an empty
// string when there is none; the tests that expect no Content-Security-Policy rely on that empty
// result.
std::string header(const SchemeResponse& r, const std::string& name) {
  auto it = std::find_if(r.headers.begin(), r.headers.end(),
                         [&](const auto& h) { return h.first == name; });
  return it == r.headers.end() ? std::string() : it->second;
}

TEST(AppScheme, AppUrls) {
  const std::pair<const char*, bool> cases[] = {
      {"kavori://app/index.html", true}, {"kavori://app/", true},
      {"kavori://app", false},           {"kavori://apple/index.html", false},
      {"kavori://app.evil/x", false},    {"KAVORI://app/index.html", false},
      {"https://app/index.html", false}, {"", false},
  };
  for (const auto& [url, expected] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(is_app_url(url), expected);
  }
}

// A navigation passes only when it stays in the current page's context: app URLs with or without a
// fragment, about:blank, about:srcdoc, and blobs whose origin is the app. A request for a new
// window is refused even for the app's own URL, and every other scheme or blob origin is refused.
TEST(AppScheme, NavigationStaysOnTheAppOrigin) {
  struct Case {
    const char* url;
    bool new_window;
    NavigationVerdict verdict;
  };
  const Case cases[] = {
      {"kavori://app/index.html", false, NavigationVerdict::Allow},
      {"kavori://app/index.html#/tickets", false, NavigationVerdict::Allow},
      {"about:blank", false, NavigationVerdict::Allow},
      {"about:srcdoc", false, NavigationVerdict::Allow},
      {"blob:kavori://app/0d9c6a1e", false, NavigationVerdict::Allow},
      {"kavori://app/index.html", true, NavigationVerdict::Refuse},
      {"https://wa.me/33600000000", false, NavigationVerdict::Refuse},
      {"https://wa.me/33600000000", true, NavigationVerdict::Refuse},
      {"http://127.0.0.1:47820/", false, NavigationVerdict::Refuse},
      {"file:///etc/passwd", false, NavigationVerdict::Refuse},
      {"data:text/html,<p>x</p>", false, NavigationVerdict::Refuse},
      {"blob:https://exemple.fr/1", false, NavigationVerdict::Refuse},
      {"javascript:alert(1)", false, NavigationVerdict::Refuse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(decide_navigation(c.url, c.new_window), c.verdict);
  }
}

TEST(AppScheme, HtmlPagesCarryTheContentTypeAndPolicy) {
  const auto index = find_carried_file("index.html");
  ASSERT_TRUE(index.has_value());
  // Each form that should resolve to the entry page, with a query and fragment, a path naming no
  // file, or a percent-encoded letter, must return index.html's bytes with the HTML type and
  // policy.
  for (const char* uri :
       {"kavori://app/index.html", "kavori://app/", "kavori://app/index.html?x=1#y",
        "kavori://app/tickets", "kavori://app/%69ndex.html"}) {
    SCOPED_TRACE(uri);
    auto r = respond_to_app_request(uri);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(header(r, "Content-Type"), "text/html; charset=utf-8");
    // The policy is compared as one exact string, so any change to its directives or their order
    // must be mirrored here.
    EXPECT_EQ(header(r, "Content-Security-Policy"),
              "default-src 'self' 'unsafe-inline' 'unsafe-eval' data: blob:; img-src 'self' data: "
              "blob:; font-src 'self' data:; connect-src 'self' kavori://app http://127.0.0.1:* "
              "http://localhost:*");
    EXPECT_EQ(r.body, index->bytes);
  }
}

TEST(AppScheme, OtherFilesHaveTheirTypeAndNoPolicy) {
  // Walks the carried files other than index.html, so a file added to the carried set is covered
  // without editing this test; find_carried_file is dereferenced unchecked because each path comes
  // from the same list.
  for (const auto& path : carried_file_paths()) {
    if (path == "index.html") continue;
    SCOPED_TRACE(path);
    auto r = respond_to_app_request("kavori://app/" + path);
    const auto file = find_carried_file(path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(header(r, "Content-Type"), file->media_type);
    EXPECT_EQ(header(r, "Content-Security-Policy"), "") << "the policy goes on HTML pages";
    EXPECT_EQ(r.body, file->bytes);
  }
}

// Parent and current directory segments, their percent-encoded form and an embedded NUL are
// answered 404, while another host gets 403; in both cases the body is plain text and carries no
// policy.
TEST(AppScheme, RefusedRequests) {
  const std::pair<const char*, int> cases[] = {
      {"kavori://app/absent.js", 404},         {"kavori://app/assets/absent.css", 404},
      {"kavori://app/../index.html", 404},     {"kavori://app/assets/../index.html", 404},
      {"kavori://app/%2e%2e/index.html", 404}, {"kavori://app/./index.html", 404},
      {"kavori://app/index.html%00.js", 404},  {"kavori://autre/index.html", 403},
  };
  for (const auto& [uri, status] : cases) {
    SCOPED_TRACE(uri);
    auto r = respond_to_app_request(uri);
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(header(r, "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(header(r, "Content-Security-Policy"), "");
  }
}

TEST(HostBridge, MessagesRunThroughTheDispatcher) {
  CommandDispatcher dispatcher;
  // echo declares one required Text argument, so a message lacking it is refused by the dispatcher
  // before the handler runs; rien declares none, so its args object may be empty or missing.
  dispatcher.add("echo", {{"texte", ArgType::Text}}, [](const nlohmann::json& args) {
    return CommandResult::text(args.at("texte").get<std::string>());
  });
  dispatcher.add("rien", {}, [](const nlohmann::json&) { return CommandResult::nothing(); });
  const std::pair<const char*, const char*> cases[] = {
      {R"({"cmd":"echo","args":{"texte":"café"}})", R"({"ok":true,"result":"café"})"},
      {R"({"cmd":"rien","args":{}})", R"({"ok":true,"result":null})"},
      {R"({"cmd":"rien"})", R"({"ok":true,"result":null})"},
      {R"({"cmd":"echo","args":{}})",
       R"({"error":"Commande echo : argument manquant « texte »","ok":false})"},
      {R"({"cmd":"absente","args":{}})", R"({"error":"Commande inconnue : absente","ok":false})"},
      {R"({"cmd":3})",
       R"({"error":"Commande hôte invalide : le nom doit être un texte","ok":false})"},
      {"[1,2]",
       R"({"error":"Message de commande illisible : un objet JSON est attendu","ok":false})"},
      {"{", R"({"error":"Message de commande illisible : un objet JSON est attendu","ok":false})"},
  };
  // Replies are compared as parsed JSON, so key order in the expected strings does not matter,
  // only keys and values.
  for (const auto& [message, reply] : cases) {
    SCOPED_TRACE(message);
    EXPECT_EQ(nlohmann::json::parse(handle_bridge_message(dispatcher, message)),
              nlohmann::json::parse(reply));
  }
}

}  // namespace
}  // namespace kavori

namespace kavori {
namespace {

// 200 000 nested arrays once ended the window process; 64 levels are still accepted.
TEST(HostBridge, DeepArgumentsAreRefusedInFrench) {
  CommandDispatcher dispatcher;
  dispatcher.add("prendre", {}, [](const nlohmann::json&) { return CommandResult::nothing(); });
  // Builds a message whose x argument is depth opening brackets followed by as many closing ones;
  // depth 2 gives "x":[[]].
  const auto nested = [](std::size_t depth) {
    return R"({"cmd":"prendre","args":{"x":)" + std::string(depth, '[') + std::string(depth, ']') +
           "}}";
  };
  // Both depths are refused: 63 arrays plus the envelope and the args object make 65 levels, one
  // over the limit of 64.
  for (std::size_t depth : {200000u, 63u}) {
    const auto reply = nlohmann::json::parse(handle_bridge_message(dispatcher, nested(depth)));
    EXPECT_EQ(reply["error"], "Commande hôte refusée : arguments imbriqués sur plus de 64 niveaux")
        << depth;
  }
  // The envelope and the arguments object make two levels.
  const std::string accepted =
      R"({"cmd":"prendre","args":{"x":)" + std::string(62, '[') + std::string(62, ']') + "}}";
  EXPECT_EQ(nlohmann::json::parse(handle_bridge_message(dispatcher, accepted))["ok"], true);
}

// Whatever a page sends, the bridge answers one JSON reply and the scheme one of its statuses.
TEST(HostBridge, ArbitraryInputNeverBreaksTheReplyShape) {
  CommandDispatcher dispatcher;
  dispatcher.add("echo", {{"texte", ArgType::Text}}, [](const nlohmann::json& args) {
    return CommandResult::text(args.at("texte").get<std::string>());
  });
  // A fixed seed makes the 3000 rounds identical on every run, so a failing input can be replayed
  // from its trace.
  std::mt19937 random(20261213);
  const std::string seeds[] = {R"({"cmd":"echo","args":{"texte":"x"}})", "kavori://app/index.html"};
  // Mixes JSON and URL punctuation, digits, letters, a non-ASCII letter, a control byte and bytes
  // that are not valid UTF-8 on their own.
  const std::string alphabet = "{}[]\":,\\/%.?#0123456789aeéz \x01\xff\xc3";
  for (int round = 0; round < 3000; ++round) {
    std::string input = seeds[round % 2];
    // One to six edits per round; the loop also stops if erasures empty the input, since random()
    // % input.size() would then divide by zero.
    const int edits = 1 + static_cast<int>(random() % 6);
    for (int e = 0; e < edits && !input.empty(); ++e) {
      const auto at = random() % input.size();
      // Each edit replaces, inserts or erases one character at the chosen position.
      switch (random() % 3) {
        case 0:
          input[at] = alphabet[random() % alphabet.size()];
          break;
        case 1:
          input.insert(at, 1, alphabet[random() % alphabet.size()]);
          break;
        default:
          input.erase(at, 1);
      }
    }
    SCOPED_TRACE(input);
    // With exceptions off, an unparseable reply becomes a discarded value instead of throwing, so
    // it fails is_object below rather than aborting the test.
    const auto reply =
        nlohmann::json::parse(handle_bridge_message(dispatcher, input), nullptr, false);
    ASSERT_TRUE(reply.is_object());
    ASSERT_TRUE(reply["ok"].is_boolean());
    // A successful reply must carry a result key, possibly null, and a failed one a string error.
    ASSERT_TRUE(reply["ok"] ? reply.contains("result") : reply["error"].is_string());
    // The same mutated string goes to the scheme, which must answer with one of its three statuses
    // whatever the input.
    const auto status = respond_to_app_request(input).status;
    ASSERT_TRUE(status == 200 || status == 403 || status == 404) << status;
  }
}

}  // namespace
}  // namespace kavori
