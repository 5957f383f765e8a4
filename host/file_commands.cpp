#include "file_commands.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "base64.hpp"
#include "sanitize_name.hpp"

namespace kavori {

namespace {

constexpr std::string_view kDefaultFolder = "KAVORI";
constexpr std::string_view kDefaultFileName = "document-kavori.pdf";

std::string system_message(int code) {
  return std::system_category().message(code ? code : EIO);
}

// Writes `bytes` to `path`, replacing any existing file: the bytes go to a temporary file in the
// same folder, which is then renamed over `path`, so that a failure or a crash mid-write never
// leaves a half-written document under the final name. Returns the system's message on failure.
std::optional<std::string> replace_file(const std::filesystem::path& path,
                                        const std::string& bytes) {
  std::string temporary =
      (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = mkstemp(temporary.data());
  if (fd < 0) return system_message(errno);
  auto fail = [&](int code) {
    close(fd);
    unlink(temporary.c_str());
    return std::optional<std::string>(system_message(code));
  };
  for (std::size_t written = 0; written < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(errno);
    written += static_cast<std::size_t>(n);
  }
  // Documents are read by other programs: the usual permissions, not mkstemp's owner-only ones.
  const mode_t mask = umask(0);
  umask(mask);
  if (fchmod(fd, 0666 & ~mask) != 0 || fsync(fd) != 0) return fail(errno);
  if (close(fd) != 0) {
    const int code = errno;
    unlink(temporary.c_str());
    return system_message(code);
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    const int code = errno;
    unlink(temporary.c_str());
    return system_message(code);
  }
  return std::nullopt;
}

CommandResult save_local_file(DesktopServices& desktop, const nlohmann::json& args) {
  const auto folder_name =
      sanitize_name(args.at("dossierApp").get_ref<const std::string&>(), kDefaultFolder);
  const auto file_name =
      sanitize_name(args.at("nomFichier").get_ref<const std::string&>(), kDefaultFileName);
  const auto bytes = decode_base64(args.at("contenuBase64").get_ref<const std::string&>());
  if (!bytes) return CommandResult::failure("Caractère base64 invalide");

  const auto folder = desktop.documents_folder() / folder_name;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return CommandResult::failure("Création dossier impossible : " + ec.message());
  if (!std::filesystem::is_directory(folder, ec)) {
    return CommandResult::failure("Création dossier impossible : " +
                                  std::make_error_code(std::errc::not_a_directory).message());
  }

  const auto path = folder / file_name;
  if (auto error = replace_file(path, *bytes)) {
    return CommandResult::failure("Écriture fichier impossible : " + *error);
  }
  if (args.at("ouvrirApres").get<bool>()) {
    // Opening is a courtesy: the file is saved whether or not a viewer starts.
    (void)desktop.open_with_default_application(path.string());
  }
  return CommandResult::text(path.string());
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

void register_file_commands(CommandDispatcher& dispatcher, DesktopServices& desktop) {
  dispatcher.add("enregistrer_fichier_local",
                 {{"dossierApp", ArgType::Text},
                  {"nomFichier", ArgType::Text},
                  {"contenuBase64", ArgType::Text},
                  {"ouvrirApres", ArgType::Boolean}},
                 [&desktop](const nlohmann::json& args) { return save_local_file(desktop, args); });
  dispatcher.add(
      "ouvrir_url_externe", {{"url", ArgType::Text}},
      [&desktop](const nlohmann::json& args) { return open_external_url(desktop, args); });
}

}  // namespace kavori
