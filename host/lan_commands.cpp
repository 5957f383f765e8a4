/*
 * Registers the page's LAN server commands. Each one checks its arguments, forwards them with the
 * shared runtime to the LAN control functions, and turns the outcome into a command result. A
 * snapshot can also arrive in pieces: ajouter_au_snapshot_wifi stores numbered pieces under a
 * sending name in one SnapshotSending object. The two commands ending in _envoye take the
 * assembled text from that same object, then either publish it or start the server with it.
 * Numbers arrive as JSON numbers read as double, so ports and generations are range-checked and
 * must be whole.
 */
#include "lan_commands.hpp"

#include <cmath>
#include <filesystem>
#include <kavori/lan/control.hpp>
#include <memory>
#include <optional>
#include <string>

#include "carried_files.hpp"

namespace kavori {
namespace {

CommandResult to_result(LanOutcome outcome) {
  return outcome.ok ? CommandResult::text(std::move(outcome.text))
                    : CommandResult::failure(std::move(outcome.text));
}

std::optional<std::uint16_t> port_argument(const nlohmann::json& value) {
  if (!value.is_number()) return std::nullopt;
  const double number = value.get<double>();
  // The negated range test also rejects NaN. For example, 8080.0 becomes port 8080, while 80.5, -1
  // and 70000 all give nullopt.
  if (!(number >= 0 && number <= 65535) || std::floor(number) != number) return std::nullopt;
  return static_cast<std::uint16_t>(number);
}

// A generation as the principal device echoes it: a whole number, else one that matches nothing.
std::optional<std::uint64_t> generation_argument(const nlohmann::json& value) {
  if (!value.is_number()) return std::nullopt;
  const double number = value.get<double>();
  // 9,007,199,254,740,991 is 2^53 - 1, the largest integer a double holds exactly, so larger
  // values are refused rather than silently rounded.
  if (!(number >= 0 && number <= 9'007'199'254'740'991.0) || std::floor(number) != number) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(number);
}

// The server hands secondary devices the same carried files as the window.
LanStartSettings start_settings() {
  LanStartSettings settings;
  // Each start builds fresh settings. A requested path is looked up among the carried files, and a
  // miss gives nullopt; on a hit, its bytes and media type are moved into a StaticFile.
  settings.server.files.find_file = [](std::string_view path) -> std::optional<StaticFile> {
    auto file = find_carried_file(path);
    if (!file) return std::nullopt;
    return StaticFile{std::move(file->bytes), std::move(file->media_type)};
  };
  // A relative path, so it is resolved against the process's working directory.
  settings.server.files.dist_folder = std::filesystem::path("..") / "dist";
  return settings;
}

constexpr std::string_view kUnknownSending =
    "Envoi du snapshot introuvable : recommencez la publication.";

}  // namespace

void register_lan_commands(CommandDispatcher& dispatcher, WifiRuntime& runtime) {
  // Shared by the three lambdas below, so the pieces added by one command are visible to the
  // commands that take them. It lives as long as the dispatcher keeps these handlers.
  auto pieces = std::make_shared<SnapshotSending>();
  dispatcher.add("ajouter_au_snapshot_wifi",
                 {{"envoi", ArgType::Text}, {"index", ArgType::Number}, {"morceau", ArgType::Text}},
                 [pieces](const nlohmann::json& args) {
                   // get_ref throws unless envoi holds a string, so these reads depend on the
                   // declared ArgTypes being enforced before the handler runs. The index is passed
                   // on as a double.
                   if (auto error = pieces->add(args["envoi"].get_ref<const std::string&>(),
                                                args["index"].get<double>(),
                                                args["morceau"].get<std::string>())) {
                     return CommandResult::failure(std::move(*error));
                   }
                   return CommandResult::nothing();
                 });
  dispatcher.add("maj_snapshot_wifi_envoye", {{"envoi", ArgType::Text}},
                 [&runtime, pieces](const nlohmann::json& args) {
                   auto text = pieces->take(args["envoi"].get_ref<const std::string&>());
                   // When take finds no text for the sending name, the page is told to restart the
                   // publication.
                   if (!text) return CommandResult::failure(std::string(kUnknownSending));
                   return to_result(publish_lan_snapshot(runtime, std::move(*text)));
                 });
  dispatcher.add(
      "demarrer_serveur_wifi_envoye", {{"port", ArgType::Number}, {"envoi", ArgType::Text}},
      [&runtime, pieces](const nlohmann::json& args) {
        const auto port = port_argument(args["port"]);
        // The port is checked before take is called, so a bad port leaves the collected pieces
        // untouched.
        if (!port) {
          return CommandResult::failure("Impossible d'ouvrir le port Wi-Fi local : port invalide");
        }
        auto text = pieces->take(args["envoi"].get_ref<const std::string&>());
        if (!text) return CommandResult::failure(std::string(kUnknownSending));
        return to_result(start_lan_server(runtime, *port, std::move(*text), start_settings()));
      });
  dispatcher.add(
      "demarrer_serveur_wifi", {{"port", ArgType::Number}, {"snapshotJson", ArgType::Text}},
      [&runtime](const nlohmann::json& args) {
        const auto port = port_argument(args["port"]);
        if (!port) {
          return CommandResult::failure("Impossible d'ouvrir le port Wi-Fi local : port invalide");
        }
        // This is the one-message form: the whole snapshot travels in a single argument instead of
        // through the piece store.
        return to_result(start_lan_server(
            runtime, *port, args["snapshotJson"].get_ref<const std::string&>(), start_settings()));
      });
  dispatcher.add("arreter_serveur_wifi", {}, [&runtime](const nlohmann::json&) {
    stop_lan_server(runtime);
    // The reply is always an empty success.
    return CommandResult::nothing();
  });
  dispatcher.add("etat_serveur_wifi", {}, [&runtime](const nlohmann::json&) {
    return CommandResult::text(lan_status(runtime));
  });
  dispatcher.add("maj_snapshot_wifi", {{"snapshotJson", ArgType::Text}},
                 [&runtime](const nlohmann::json& args) {
                   return to_result(publish_lan_snapshot(
                       runtime, args["snapshotJson"].get_ref<const std::string&>()));
                 });
  dispatcher.add("maj_partielle_snapshot_wifi", {{"changementsJson", ArgType::Text}},
                 [&runtime](const nlohmann::json& args) {
                   return to_result(publish_lan_changes(
                       runtime, args["changementsJson"].get_ref<const std::string&>()));
                 });
  dispatcher.add("tirer_mutations_wifi", {}, [&runtime](const nlohmann::json&) {
    return CommandResult::text(pull_lan_mutations(runtime));
  });
  dispatcher.add(
      "acquitter_mutations_wifi",
      {{"op_uuids", ArgType::Array},
       {"comptes_generation", ArgType::Number},
       {"invitations_generation", ArgType::Number}},
      [&runtime](const nlohmann::json& args) {
        std::vector<std::string> op_uuids;
        // Entries that are not strings are dropped instead of failing the whole acknowledgement.
        // For example, ["a", 3, "b"] acknowledges only a and b.
        for (const auto& op : args["op_uuids"]) {
          if (op.is_string()) op_uuids.push_back(op.get<std::string>());
        }
        return to_result(acknowledge_lan_mutations(
            runtime, std::move(op_uuids), generation_argument(args["comptes_generation"]),
            generation_argument(args["invitations_generation"])));
      });
  dispatcher.add("revoquer_session_wifi", {{"token", ArgType::Text}},
                 [&runtime](const nlohmann::json& args) {
                   // An error text comes back only on failure; otherwise the reply carries no
                   // result.
                   if (auto error = revoke_lan_session(runtime, args["token"].get<std::string>())) {
                     return CommandResult::failure(std::move(*error));
                   }
                   return CommandResult::nothing();
                 });
}

}  // namespace kavori
