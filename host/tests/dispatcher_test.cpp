/*
 * Tests CommandDispatcher, which registers commands by name, each with a typed argument list and a
 * handler. A call checks that the arguments form a JSON object holding every declared key with the
 * right JSON type before the handler runs. It returns ok with optional text or a French error
 * message, turns a handler's exception into an error, and refuses a name registered twice.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "command_dispatcher.hpp"

namespace kavori {
namespace {

// SetUp registers three commands: one with an argument of each ArgType, one taking none, and one
// whose handler throws. runs counts handler executions, so a test can prove that a refused call
// never reached its handler.
class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatcher.add("tout_types",
                   {{"texte", ArgType::Text},
                    {"drapeau", ArgType::Boolean},
                    {"nombre", ArgType::Number},
                    {"objet", ArgType::Object},
                    {"liste", ArgType::Array},
                    {"libre", ArgType::Any}},
                   [this](const nlohmann::json& args) {
                     ++runs;
                     // Returning the "texte" argument shows that the handler received the
                     // arguments as sent.
                     return CommandResult::text(args.at("texte").get<std::string>());
                   });
    dispatcher.add("sans_argument", {}, [this](const nlohmann::json&) {
      ++runs;
      return CommandResult::nothing();
    });
    dispatcher.add("qui_lance", {}, [](const nlohmann::json&) -> CommandResult {
      throw std::runtime_error("boum");
    });
  }

  // One valid value for each declared type. The null for "libre" shows that Any accepts null,
  // although the key must still be present.
  static nlohmann::json valid_args() {
    return {{"texte", "bonjour"},
            {"drapeau", true},
            {"nombre", 3},
            {"objet", nlohmann::json::object()},
            {"liste", nlohmann::json::array()},
            {"libre", nullptr}};
  }

  CommandDispatcher dispatcher;
  std::atomic<int> runs{0};
};

TEST_F(DispatcherTest, RunsAWellFormedCallAndReturnsItsText) {
  auto r = dispatcher.call("tout_types", valid_args());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.result, std::optional<std::string>("bonjour"));
  EXPECT_EQ(runs, 1);
}

TEST_F(DispatcherTest, NothingIsAnOkResultWithoutText) {
  // For a command that declares no arguments, both a JSON null and an empty object are accepted.
  for (const auto& args : {nlohmann::json(nullptr), nlohmann::json::object()}) {
    auto r = dispatcher.call("sans_argument", args);
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.result.has_value());
  }
}

struct ArgumentCase {
  const char* label;
  const char* command;
  nlohmann::json args;
  const char* error;
};

TEST_F(DispatcherTest, RefusesBadCallsBeforeTheHandlerRuns) {
  // without and with copy valid_args and remove or replace one key, so each case breaks exactly
  // one rule.
  auto without = [](const char* key) {
    auto a = valid_args();
    a.erase(key);
    return a;
  };
  auto with = [](const char* key, nlohmann::json value) {
    auto a = valid_args();
    a[key] = std::move(value);
    return a;
  };
  // Every message begins "Commande <name> : ". Type checks convert nothing: the string "true", the
  // number 1, the string "3" and a null given for text are all refused.
  const ArgumentCase cases[] = {
      {"unknown", "inconnue", valid_args(), "Commande inconnue : inconnue"},
      {"array args", "tout_types", nlohmann::json::array({1}),
       "Commande tout_types : les arguments doivent former un objet JSON"},
      {"text args", "sans_argument", "x",
       "Commande sans_argument : les arguments doivent former un objet JSON"},
      {"missing text", "tout_types", without("texte"),
       "Commande tout_types : argument manquant « texte »"},
      {"missing any", "tout_types", without("libre"),
       "Commande tout_types : argument manquant « libre »"},
      {"number for text", "tout_types", with("texte", 12),
       "Commande tout_types : l'argument « texte » doit être un texte"},
      {"null for text", "tout_types", with("texte", nullptr),
       "Commande tout_types : l'argument « texte » doit être un texte"},
      {"text for boolean", "tout_types", with("drapeau", "true"),
       "Commande tout_types : l'argument « drapeau » doit être un booléen"},
      {"number for boolean", "tout_types", with("drapeau", 1),
       "Commande tout_types : l'argument « drapeau » doit être un booléen"},
      {"text for number", "tout_types", with("nombre", "3"),
       "Commande tout_types : l'argument « nombre » doit être un nombre"},
      {"array for object", "tout_types", with("objet", nlohmann::json::array()),
       "Commande tout_types : l'argument « objet » doit être un objet"},
      {"object for array", "tout_types", with("liste", nlohmann::json::object()),
       "Commande tout_types : l'argument « liste » doit être un tableau"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = dispatcher.call(c.command, c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
  }
  // A count of zero after every case proves that all checks run before any handler.
  EXPECT_EQ(runs, 0);
}

// Keys that the command does not declare are ignored and do not cause a refusal.
TEST_F(DispatcherTest, ExtraArgumentsAreIgnored) {
  auto args = valid_args();
  args["enPlus"] = 1;
  EXPECT_TRUE(dispatcher.call("tout_types", args).ok);
}

TEST_F(DispatcherTest, AnExceptionInAHandlerBecomesAFrenchFailure) {
  auto r = dispatcher.call("qui_lance", nlohmann::json::object());
  EXPECT_FALSE(r.ok);
  // The exception's what() text appears in parentheses after "erreur interne".
  EXPECT_EQ(r.error, "Commande qui_lance : erreur interne (boum)");
}

TEST_F(DispatcherTest, ANameCannotBeRegisteredTwice) {
  // The duplicate throws std::invalid_argument, and the first registration stays in place, as
  // has() then shows.
  EXPECT_THROW(dispatcher.add("sans_argument", {},
                              [](const nlohmann::json&) { return CommandResult::nothing(); }),
               std::invalid_argument);
  EXPECT_TRUE(dispatcher.has("sans_argument"));
  EXPECT_FALSE(dispatcher.has("absente"));
}

}  // namespace
}  // namespace kavori
