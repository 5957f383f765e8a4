#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavori {

// The window's pages live under kavori://app/: a secure, CORS-enabled custom scheme served from
// the carried files. Nothing else is ever shown in the window, and only these pages get the
// host bridge.
inline constexpr std::string_view kAppScheme = "kavori";
inline constexpr std::string_view kAppOrigin = "kavori://app";
inline constexpr std::string_view kAppStartUrl = "kavori://app/index.html";

// Content-Security-Policy sent with every HTML page of the window.
inline constexpr std::string_view kAppContentSecurityPolicy =
    "default-src 'self' 'unsafe-inline' 'unsafe-eval' data: blob:; "
    "img-src 'self' data: blob:; "
    "font-src 'self' data:; "
    "connect-src 'self' kavori://app http://127.0.0.1:* http://localhost:*";

// True for "kavori://app/" and anything below it (not "kavori://app.evil/" nor "kavori://apple").
bool is_app_url(std::string_view url);

// What the window does with a navigation request.
enum class NavigationVerdict { Allow, Refuse };

// Main-frame and sub-frame navigations: pages of the app origin, plus empty documents
// (about:blank, about:srcdoc) and the app's own blob: documents that frames may hold.
// New windows are never opened: links leave through `ouvrir_url_externe`.
NavigationVerdict decide_navigation(std::string_view url, bool opens_new_window);

struct SchemeResponse {
  int status = 200;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;  // includes Content-Type
  std::string body;
};

// Answers one kavori:// request from the carried files. Paths are percent-decoded; "."/".."
// segments and other hosts are refused; an unknown path whose last segment has no "." gets the
// UI page (its own router decides), an unknown file 404.
SchemeResponse respond_to_app_request(std::string_view uri);

}  // namespace kavori
