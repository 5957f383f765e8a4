#include "file_commands.hpp"

#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>
#include <variant>

#include "kavori/common/atomic_file.hpp"
#include "kavori/common/base64.hpp"
#include "kavori/common/file_names.hpp"
#include "kavori/common/system_error.hpp"
#include "kavori/common/utf8_paths.hpp"

namespace kavori {

namespace {

constexpr std::string_view kDefaultFolder = "KAVORI";
constexpr std::string_view kDefaultFileName = "document-kavori.pdf";

// The path a document gets: the Documents folder, then the application's folder (created when
// missing), then the file name, both names made safe. Fails with the French text to show.
std::variant<std::filesystem::path, CommandResult> document_path(DesktopServices& desktop,
                                                                 const nlohmann::json& args) {
  const auto folder_name =
      sanitize_name(args.at("dossierApp").get_ref<const std::string&>(), kDefaultFolder);
  const auto file_name =
      sanitize_name(args.at("nomFichier").get_ref<const std::string&>(), kDefaultFileName);
  const auto folder = desktop.documents_folder() / folder_name;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return CommandResult::failure("Création dossier impossible : " + system_message(ec));
  if (!std::filesystem::is_directory(folder, ec)) {
    return CommandResult::failure("Création dossier impossible : " + system_message(ENOTDIR));
  }
  return folder / file_name;
}

CommandResult save_local_file(DesktopServices& desktop, const nlohmann::json& args) {
  const auto bytes = decode_base64(args.at("contenuBase64").get_ref<const std::string&>());
  if (!bytes) return CommandResult::failure("Caractère base64 invalide");
  auto where = document_path(desktop, args);
  if (auto* failure = std::get_if<CommandResult>(&where)) return std::move(*failure);
  const auto& path = std::get<std::filesystem::path>(where);

  // Written to a temporary sibling and renamed, so that a failure or a crash mid-write never
  // leaves a half-written document under the final name; documents get the usual modes (0666
  // less the umask, applied by the kernel: the umask is never read, other threads save too).
  if (auto error = write_file_atomically(path, *bytes)) return CommandResult::failure(*error);
  if (args.at("ouvrirApres").get<bool>()) {
    // Opening is a courtesy: the file is saved whether or not a viewer starts.
    (void)desktop.open_with_default_application(path_to_utf8(path));
  }
  return CommandResult::text(path_to_utf8(path));
}

CommandResult begin_local_file(DesktopServices& desktop, FileUploads& uploads,
                               const nlohmann::json& args) {
  auto where = document_path(desktop, args);
  if (auto* failure = std::get_if<CommandResult>(&where)) return std::move(*failure);
  auto begun = uploads.begin(std::get<std::filesystem::path>(where));
  if (auto* failure = std::get_if<FileUploads::Failure>(&begun)) {
    return CommandResult::failure(std::move(failure->message));
  }
  return CommandResult::text(std::get<std::string>(std::move(begun)));
}

CommandResult append_to_local_file(FileUploads& uploads, const nlohmann::json& args) {
  const nlohmann::json& index = args.at("index");
  const bool whole =
      index.is_number_unsigned() || (index.is_number_integer() && index.get<std::int64_t>() >= 0) ||
      (index.is_number_float() && index.get<double>() >= 0 && index.get<double>() < 9.0e15 &&
       index.get<double>() == static_cast<double>(index.get<std::uint64_t>()));
  if (!whole) return CommandResult::failure("Numéro de morceau invalide");
  if (auto failure =
          uploads.append(args.at("jeton").get_ref<const std::string&>(), index.get<std::uint64_t>(),
                         args.at("contenuBase64").get_ref<const std::string&>())) {
    return CommandResult::failure(std::move(failure->message));
  }
  return CommandResult::nothing();
}

CommandResult finish_local_file(DesktopServices& desktop, FileUploads& uploads,
                                const nlohmann::json& args) {
  auto finished = uploads.finish(args.at("jeton").get_ref<const std::string&>());
  if (auto* failure = std::get_if<FileUploads::Failure>(&finished)) {
    return CommandResult::failure(std::move(failure->message));
  }
  const auto& path = std::get<std::filesystem::path>(finished);
  if (args.at("ouvrirApres").get<bool>()) {
    (void)desktop.open_with_default_application(path_to_utf8(path));
  }
  return CommandResult::text(path_to_utf8(path));
}

CommandResult open_external_url(DesktopServices& desktop, const nlohmann::json& args) {
  const auto& url = args.at("url").get_ref<const std::string&>();
  if (!is_allowed_external_url(url))
    return CommandResult::failure(std::string(kExternalUrlRefusal));
  if (auto error = desktop.open_with_default_application(url)) {
    return CommandResult::failure("Ouverture externe impossible : " + *error);
  }
  return CommandResult::nothing();
}

}  // namespace

bool is_allowed_external_url(std::string_view url) {
  if (!url.starts_with(kExternalUrlPrefix)) return false;
  for (char ch : url) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F || c == '"' || c == '\'' || c == '`' || c == '\\') return false;
    // The command interpreter's own characters: harmless in an argument vector, but a link must
    // stay one plain argument wherever it is handed over.
    if (c == '&' || c == '|' || c == '^' || c == '<' || c == '>') return false;
  }
  // Non-ASCII white space (no-break space, line and paragraph separators, ideographic space).
  for (std::string_view ws : {"\xC2\xA0", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9",
                              "\xE3\x80\x80", "\xE2\x80\x80", "\xE2\x80\x8B", "\xEF\xBB\xBF"}) {
    if (url.find(ws) != std::string_view::npos) return false;
  }
  for (std::size_t i = 0; i + 2 < url.size(); ++i) {
    // U+2000..U+200A are white space too.
    if (url[i] == '\xE2' && url[i + 1] == '\x80' &&
        static_cast<unsigned char>(url[i + 2]) >= 0x80 &&
        static_cast<unsigned char>(url[i + 2]) <= 0x8A) {
      return false;
    }
  }
  return true;
}

void register_file_commands(CommandDispatcher& dispatcher, DesktopServices& desktop,
                            FileUploads::Limits upload_limits) {
  dispatcher.add("enregistrer_fichier_local",
                 {{"dossierApp", ArgType::Text},
                  {"nomFichier", ArgType::Text},
                  {"contenuBase64", ArgType::Text},
                  {"ouvrirApres", ArgType::Boolean}},
                 [&desktop](const nlohmann::json& args) { return save_local_file(desktop, args); });
  // The same file in pieces, for files too large for one call. The uploads in progress live as
  // long as the commands that reach them.
  auto uploads = std::make_shared<FileUploads>(upload_limits);
  dispatcher.add("commencer_fichier_local",
                 {{"dossierApp", ArgType::Text}, {"nomFichier", ArgType::Text}},
                 [&desktop, uploads](const nlohmann::json& args) {
                   return begin_local_file(desktop, *uploads, args);
                 });
  dispatcher.add(
      "ajouter_au_fichier_local",
      {{"jeton", ArgType::Text}, {"index", ArgType::Number}, {"contenuBase64", ArgType::Text}},
      [uploads](const nlohmann::json& args) { return append_to_local_file(*uploads, args); });
  dispatcher.add("terminer_fichier_local",
                 {{"jeton", ArgType::Text}, {"ouvrirApres", ArgType::Boolean}},
                 [&desktop, uploads](const nlohmann::json& args) {
                   return finish_local_file(desktop, *uploads, args);
                 });
  dispatcher.add("abandonner_fichier_local", {{"jeton", ArgType::Text}},
                 [uploads](const nlohmann::json& args) {
                   uploads->abort(args.at("jeton").get_ref<const std::string&>());
                   return CommandResult::nothing();
                 });
  dispatcher.add(
      "ouvrir_url_externe", {{"url", ArgType::Text}},
      [&desktop](const nlohmann::json& args) { return open_external_url(desktop, args); });
}

}  // namespace kavori
