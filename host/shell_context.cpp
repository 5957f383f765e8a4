/*
 * Builds the start settings for the web view shell. It refuses a program built without index.html,
 * then takes the storage folders. It creates each one, checks on POSIX that it can be written and
 * entered, and narrows it to owner-only access. The first failure returns an outcome holding only
 * its error text.
 */
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app_scheme.hpp"
#include "carried_files.hpp"
#include "desktop_services.hpp"
#include "kavori/common/system_error.hpp"
#include "kavori/common/utf8_paths.hpp"
#include "window_shell.hpp"

namespace kavori {

namespace {

// Read only to let WebDriver drive the window in end-to-end tests.
constexpr const char* kAutomationVariable = "KAVORI_TEST_AUTOMATION";

}  // namespace

ShellContextOutcome make_shell_context() {
  ShellContextOutcome outcome;
  if (!find_carried_file("index.html")) {
    outcome.error =
        "le programme ne contient pas l'interface (index.html absent à la construction)";
    return outcome;
  }
  ShellContext context;
  context.start_url = std::string(kAppStartUrl);
  const ShellStorage storage = shell_storage();
  context.data_folder = storage.data_folder;
  context.cache_folder = storage.cache_folder;
  std::error_code ec;
  for (const auto& folder : {context.data_folder, context.cache_folder}) {
    // An empty folder path is skipped, so no creation, access check or permission change happens
    // for it.
    if (folder.empty()) continue;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      outcome.error = "le dossier de données " + path_to_utf8(folder) + " ne peut pas être créé (" +
                      system_message(ec) + ")";
      return outcome;
    }
#ifndef _WIN32
    // Without write access the web view would start, then lose every save.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
      outcome.error = "le dossier de données " + path_to_utf8(folder) +
                      " n'est pas accessible en écriture (" + system_message(errno) + ")";
      return outcome;
    }
#endif
    // The result of this call is not checked, so a failed permission change does not stop the
    // start.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
  }
  const char* automation = std::getenv(kAutomationVariable);
  // Only the exact value "1" allows automation; "true", "01" or an unset variable leave it off.
  context.allow_automation = automation && std::strcmp(automation, "1") == 0;
  outcome.context = std::move(context);
  return outcome;
}

}  // namespace kavori
