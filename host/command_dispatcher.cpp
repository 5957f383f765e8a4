/*
 * Implements the command table. add registers a handler with its argument specs; call looks the
 * name up, checks the arguments against those specs in declared order, then runs the handler.
 * Every failure, a thrown exception included, comes back as a French failure result rather than
 * escaping.
 */
#include "command_dispatcher.hpp"

#include <stdexcept>
#include <utility>

namespace kavori {

CommandResult CommandResult::text(std::string value) {
  CommandResult r;
  r.result = std::move(value);
  return r;
}

CommandResult CommandResult::nothing() {
  return CommandResult{};
}

CommandResult CommandResult::failure(std::string message) {
  CommandResult r;
  r.ok = false;
  r.error = std::move(message);
  return r;
}

namespace {

// Number accepts both integer and floating-point JSON numbers; Any accepts every value, null
// included.
bool has_type(const nlohmann::json& value, ArgType type) {
  switch (type) {
    case ArgType::Text:
      return value.is_string();
    case ArgType::Boolean:
      return value.is_boolean();
    case ArgType::Number:
      return value.is_number();
    case ArgType::Object:
      return value.is_object();
    case ArgType::Array:
      return value.is_array();
    case ArgType::Any:
      return true;
  }
  // Reached only for a value outside the enumerators.
  return false;
}

// French noun phrases that complete "doit être" in the type error message.
std::string_view type_word(ArgType type) {
  switch (type) {
    case ArgType::Text:
      return "un texte";
    case ArgType::Boolean:
      return "un booléen";
    case ArgType::Number:
      return "un nombre";
    case ArgType::Object:
      return "un objet";
    case ArgType::Array:
      return "un tableau";
    case ArgType::Any:
      return "une valeur";
  }
  return "une valeur";
}

}  // namespace

void CommandDispatcher::add(std::string name, std::vector<ArgSpec> args, CommandHandler handler) {
  // An empty handler is refused at registration, so call never invokes an empty std::function.
  if (!handler) throw std::invalid_argument("command handler is empty: " + name);
  auto [it, inserted] =
      commands_.emplace(std::move(name), Entry{std::move(args), std::move(handler)});
  // it->first is used because name has already been handed to emplace; the first registration
  // under that name stays.
  if (!inserted) throw std::invalid_argument("command registered twice: " + it->first);
}

bool CommandDispatcher::has(std::string_view name) const {
  return commands_.find(name) != commands_.end();
}

std::vector<std::string> CommandDispatcher::names() const {
  std::vector<std::string> out;
  out.reserve(commands_.size());
  for (const auto& [name, entry] : commands_) out.push_back(name);
  return out;
}

CommandResult CommandDispatcher::call(std::string_view name, const nlohmann::json& args) const {
  auto it = commands_.find(name);
  if (it == commands_.end()) {
    return CommandResult::failure("Commande inconnue : " + std::string(name));
  }
  const nlohmann::json empty = nlohmann::json::object();
  // A null argument value counts as an empty object, so a command that declares no arguments
  // accepts null.
  const nlohmann::json& given = args.is_null() ? empty : args;
  if (!given.is_object()) {
    return CommandResult::failure("Commande " + it->first +
                                  " : les arguments doivent former un objet JSON");
  }
  // The first missing or mistyped argument ends the check; members that are not declared are
  // passed to the handler unchecked.
  for (const auto& expected : it->second.args) {
    auto found = given.find(expected.name);
    if (found == given.end()) {
      return CommandResult::failure("Commande " + it->first + " : argument manquant « " +
                                    expected.name + " »");
    }
    if (!has_type(*found, expected.type)) {
      return CommandResult::failure("Commande " + it->first + " : l'argument « " + expected.name +
                                    " » doit être " + std::string(type_word(expected.type)));
    }
  }
  // Exceptions are caught here, so a throwing handler never unwinds through call or its callers.
  try {
    return it->second.handler(given);
  } catch (const std::exception& e) {
    return CommandResult::failure("Commande " + it->first + " : erreur interne (" + e.what() + ")");
  } catch (...) {
    return CommandResult::failure("Commande " + it->first + " : erreur interne");
  }
}

}  // namespace kavori
