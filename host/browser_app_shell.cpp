// The browser-app shell: the system's browser in application mode shows the UI, served with the
// host bridge by this process on 127.0.0.1 (browser_app_server.hpp). The browser gets a profile
// folder of its own, so that its window is the only one of its process: when the user closes it,
// the browser ends, and so does this shell. Used on Windows until a WebView2 window exists, and
// on Linux where it is tested.
#ifdef _WIN32
#include <windows.h>
#endif

#include <atomic>
#include <functional>
#include <iostream>
#include <string>

#include "browser_app_server.hpp"
#include "browser_launch.hpp"
#include "kavori/common/folders.hpp"
#include "kavori/common/utf8_paths.hpp"
#ifdef _WIN32
#include "kavori/common/wide_text.hpp"
#endif
#include "second_launch.hpp"
#include "single_instance.hpp"
#include "window_shell.hpp"

namespace kavori {

namespace {

#ifdef _WIN32
// MessageBoxW labels its buttons in the system's language: they are renamed as the box opens.
HHOOK box_hook = nullptr;

LRESULT CALLBACK label_buttons(int code, WPARAM target, LPARAM extra) {
  if (code == HCBT_ACTIVATE) {
    const auto box = reinterpret_cast<HWND>(target);
    SetDlgItemTextW(box, IDYES, wide_from_utf8(kWaitLabel).c_str());
    SetDlgItemTextW(box, IDNO, wide_from_utf8(kCloseHolderLabel).c_str());
    UnhookWindowsHookEx(box_hook);
    box_hook = nullptr;
    return 0;
  }
  return CallNextHookEx(box_hook, code, target, extra);
}

HungChoice ask_about_hung_window() {
  const std::wstring text =
      wide_from_utf8(std::string(kHungWindowText) + "\n\n" + kHungWindowDetail);
  box_hook = SetWindowsHookExW(WH_CBT, &label_buttons, nullptr, GetCurrentThreadId());
  const int answer = MessageBoxW(nullptr, text.c_str(), wide_from_utf8(kHungWindowTitle).c_str(),
                                 MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON1 | MB_SETFOREGROUND);
  if (box_hook != nullptr) {
    UnhookWindowsHookEx(box_hook);
    box_hook = nullptr;
  }
  if (answer == IDYES) return HungChoice::wait;
  if (answer == IDNO) return HungChoice::close_holder;
  return HungChoice::give_up;
}

void show_notice(const std::string& text) {
  MessageBoxW(nullptr, wide_from_utf8(text).c_str(), L"KAVORI Morvane Pro",
              MB_OK | MB_ICONINFORMATION);
}
#else
// The browser is the only window this shell has on Linux: the log says it all, and the start
// ends rather than end another program unasked.
HungChoice ask_about_hung_window() {
  return HungChoice::give_up;
}

void show_notice(const std::string&) {}
#endif

class BrowserAppShell final : public WindowShell {
 public:
  BrowserAppShell(ShellContext context, const CommandDispatcher& dispatcher)
      : context_(std::move(context)), dispatcher_(dispatcher) {}

  std::optional<std::string> run() override {
    // This shell's thread waits on the browser: a request is answered on the instance's own.
    const SingleInstance::PresentRequest on_present = [this](std::function<void()> presented) {
      bring_forward();
      presented();
    };
    auto instance = SingleInstance::acquire(context_.data_folder, on_present);
    if (!instance) {
      instance = settle_second_launch(second_launch_steps(context_.data_folder, on_present,
                                                          &ask_about_hung_window, &show_notice));
      if (!instance) return std::nullopt;
    }

    BridgeEndpoint endpoint;
    endpoint.secret = make_bridge_secret();
    if (endpoint.secret.empty()) {
      return fail("le système ne fournit pas de nombres aléatoires pour protéger la fenêtre");
    }
    auto opened = BrowserAppServer::open(std::move(endpoint), dispatcher_);
    if (auto* error = std::get_if<std::string>(&opened)) return fail(*error);
    const auto server = std::move(std::get<std::unique_ptr<BrowserAppServer>>(opened));

    const auto browser = find_app_browser();
    if (!browser) {
      return fail(
          "aucun navigateur Microsoft Edge ou Chromium n'est installé pour afficher la fenêtre");
    }
    const auto arguments =
        app_mode_arguments(server->endpoint().start_url(), context_.data_folder, context_.width,
                           context_.height, context_.allow_automation);
    std::cerr << "Fenêtre ouverte par " << path_to_utf8(*browser) << " sur "
              << server->endpoint().origin() << "\n";
    const BrowserRun run = run_browser(
        *browser, arguments, [this](std::uint64_t process) { browser_process_.store(process); });
    if (!run.started) {
      return fail("le navigateur " + path_to_utf8(*browser) + " ne démarre pas (" + run.error +
                  ")");
    }
    std::cerr << "Fenêtre fermée (code " << run.exit_code << ").\n";
    return std::nullopt;
  }

 private:
  static std::optional<std::string> fail(const std::string& reason) {
    const std::string text = "KAVORI Morvane Pro ne peut pas ouvrir sa fenêtre : " + reason + ".";
    show_start_failure(text);
    return text;
  }

  void bring_forward() {
    const std::uint64_t process = browser_process_.load();
    if (process == 0 || !bring_browser_forward(process)) {
      std::cerr << "Une seconde ouverture a demandé la fenêtre : elle est ouverte dans le "
                   "navigateur.\n";
    }
  }

  ShellContext context_;
  const CommandDispatcher& dispatcher_;
  std::atomic<std::uint64_t> browser_process_{0};
};

}  // namespace

ShellStorage shell_storage() {
  // The browser's profile, under the local application data folder: never roamed to other
  // machines, and apart from any profile of the user's own browsing.
  auto root = environment_path("LOCALAPPDATA");
#ifdef _WIN32
  if (!root) root = known_folder(KnownFolder::local_app_data);
  if (!root) root = std::filesystem::temp_directory_path();
  return {*root / L"KAVORI" / kApplicationId / L"navigateur", {}};
#else
  if (root) return {*root / "KAVORI" / kApplicationId / "navigateur", {}};
  return {xdg_data_home() / "kavori" / kApplicationId / "navigateur", {}};
#endif
}

std::unique_ptr<WindowShell> make_window_shell(ShellContext context,
                                               const CommandDispatcher& dispatcher) {
  return std::make_unique<BrowserAppShell>(std::move(context), dispatcher);
}

void show_start_failure(const std::string& text) {
#ifdef _WIN32
  const std::wstring message = wide_from_utf8(
      text +
      "\n\nVérifiez que ce dossier ou ce port est libre et que votre compte peut y écrire, puis "
      "rouvrez l'application.");
  MessageBoxW(nullptr, message.c_str(), L"KAVORI Morvane Pro", MB_OK | MB_ICONERROR);
#else
  // The browser is the only window this shell has: the text is in the program's log already.
  (void)text;
#endif
}

}  // namespace kavori
