#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app_scheme.hpp"
#include "carried_files.hpp"
#include "desktop_services.hpp"
#include "kavori/common/system_error.hpp"
#include "window_shell.hpp"

namespace kavori {

namespace {

constexpr const char* kApplicationId = "com.kavori.morvane";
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
  context.data_folder = xdg_data_home() / "kavori" / kApplicationId / "webview";
  context.cache_folder = xdg_cache_home() / "kavori" / kApplicationId / "webview";
  std::error_code ec;
  for (const auto& folder : {context.data_folder, context.cache_folder}) {
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      outcome.error = "le dossier de données " + folder.string() + " ne peut pas être créé (" +
                      system_message(ec.value()) + ")";
      return outcome;
    }
    // Without write access the web view would start, then lose every save.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
      outcome.error = "le dossier de données " + folder.string() +
                      " n'est pas accessible en écriture (" + system_message(errno) + ")";
      return outcome;
    }
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
  }
  const char* automation = std::getenv(kAutomationVariable);
  context.allow_automation = automation && std::strcmp(automation, "1") == 0;
  outcome.context = std::move(context);
  return outcome;
}

}  // namespace kavori
