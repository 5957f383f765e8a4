#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavori {

enum class ArgType { Text, Boolean, Number, Object, Array, Any };

struct ArgSpec {
  std::string name;
  ArgType type;
};

// ok: result is the text (std::nullopt = nothing); !ok: error is one French text.
struct CommandResult {
  bool ok = true;
  std::optional<std::string> result;
  std::string error;

  static CommandResult text(std::string value);
  static CommandResult nothing();
  static CommandResult failure(std::string message);
};

using CommandHandler = std::function<CommandResult(const nlohmann::json& args)>;

// One table from command name to handler. Every call is checked the same way before the
// handler runs: known command, arguments object, each declared argument present with its JSON
// type. Handlers may run concurrently from several threads; the table itself is built once at
// start and only read afterwards.
class CommandDispatcher {
 public:
  void add(std::string name, std::vector<ArgSpec> args, CommandHandler handler);
  CommandResult call(std::string_view name, const nlohmann::json& args) const;
  bool has(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  struct Entry {
    std::vector<ArgSpec> args;
    CommandHandler handler;
  };
  std::map<std::string, Entry, std::less<>> commands_;
};

}  // namespace kavori
