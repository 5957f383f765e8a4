#include <cstdlib>
#include <cstring>

#include "app_scheme.hpp"
#include "carried_files.hpp"
#include "desktop_services.hpp"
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
    outcome.error = "the program carries no index.html: it was built without the user interface";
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
      outcome.error = "cannot create " + folder.string() + ": " + ec.message();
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
