#include "browser_launch.hpp"

#include "kavori/common/utf8_paths.hpp"

namespace kavori {

std::vector<std::string> app_mode_arguments(std::string_view url,
                                            const std::filesystem::path& profile_folder, int width,
                                            int height, bool automation) {
  std::vector<std::string> arguments = {
      "--app=" + std::string(url),
      "--user-data-dir=" + path_to_utf8(profile_folder),
      "--window-size=" + std::to_string(width) + "," + std::to_string(height),
      "--no-first-run",
      "--no-default-browser-check",
      // Without it the browser may stay in the background once the window is closed, and the
      // host would wait for it.
      "--disable-background-mode",
      "--lang=fr",
  };
  if (automation) {
    arguments.push_back("--remote-debugging-address=127.0.0.1");
    arguments.push_back("--remote-debugging-port=0");
  }
  return arguments;
}

}  // namespace kavori
