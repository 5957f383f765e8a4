/*
 * Parses one JSON command message and hands its name and arguments to the dispatcher. Messages
 * nested too deeply are refused before any parsing, and malformed JSON, non-object messages and
 * non-text names get fixed French errors.
 */
#include "command_envelope.hpp"

#include "kavori/common/text.hpp"

namespace kavori {

CommandResult run_command_message(const CommandDispatcher& dispatcher, std::string_view message) {
  if (json_nesting_depth(message) > kMaxCommandDepth) {
    return CommandResult::failure(std::string(kCommandTooDeep));
  }
  // Parsing without exceptions: malformed text yields a discarded value instead of throwing.
  const auto request = nlohmann::json::parse(message, nullptr, false);
  if (request.is_discarded() || !request.is_object()) {
    return CommandResult::failure(std::string(kUnreadableCommand));
  }
  const auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string()) {
    return CommandResult::failure(std::string(kCommandNameNotText));
  }
  static const nlohmann::json kNoArguments = nlohmann::json::object();
  const auto args = request.find("args");
  // Bound by reference: a copy of the arguments would recurse through their whole depth.
  const nlohmann::json& given = args == request.end() ? kNoArguments : *args;
  // get_ref avoids copying the command name.
  return dispatcher.call(cmd->get_ref<const std::string&>(), given);
}

}  // namespace kavori
