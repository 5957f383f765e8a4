#include "app_scheme.hpp"

#include "carried_files.hpp"
#include "kavori/common/text.hpp"

namespace kavori {

namespace {

// Builds error answers: plain text marked no-store so they are never cached, with the reason
// phrase supplied by the caller.
SchemeResponse plain(int status, std::string reason, std::string body) {
  SchemeResponse r;
  r.status = status;
  r.reason = reason;
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"Cache-Control", "no-store"}};
  r.body = std::move(body);
  return r;
}

SchemeResponse file_response(CarriedFile file) {
  SchemeResponse r;
  r.status = 200;
  r.reason = "OK";
  r.headers.emplace_back("Content-Type", file.media_type);
  // Only HTML gets the policy header. The prefix match still fits a media type followed by a
  // charset parameter.
  if (file.media_type.starts_with("text/html")) {
    r.headers.emplace_back("Content-Security-Policy", std::string(kAppContentSecurityPolicy));
  }
  // no-cache lets the browser keep the file but revalidate it before each use, unlike the no-store
  // on error answers.
  r.headers.emplace_back("Cache-Control", "no-cache");
  r.body = std::move(file.bytes);
  return r;
}

}  // namespace

bool is_app_url(std::string_view url) {
  return url.starts_with(kAppOrigin) && url.size() > kAppOrigin.size() &&
         url[kAppOrigin.size()] == '/';
}

NavigationVerdict decide_navigation(std::string_view url, bool opens_new_window) {
  // New windows are refused before the URL is looked at, even for app pages.
  if (opens_new_window) return NavigationVerdict::Refuse;
  if (is_app_url(url)) return NavigationVerdict::Allow;
  if (url == "about:blank" || url == "about:srcdoc") return NavigationVerdict::Allow;
  constexpr std::string_view kAppBlob = "blob:kavori://app/";
  if (url.starts_with(kAppBlob)) return NavigationVerdict::Allow;
  return NavigationVerdict::Refuse;
}

SchemeResponse respond_to_app_request(std::string_view uri) {
  if (!is_app_url(uri)) return plain(403, "Forbidden", "Forbidden");
  std::string_view raw = uri.substr(kAppOrigin.size() + 1);
  if (auto cut = raw.find_first_of("?#"); cut != std::string_view::npos) raw = raw.substr(0, cut);
  // A "+" in a file name stays one: only query strings use it for a space.
  const std::string path = percent_decode(raw, PlusSign::Kept);
  // This runs after decoding, so an encoded '%00' or '%5C' is caught as well as a literal
  // backslash.
  if (path.find('\0') != std::string::npos || path.find('\\') != std::string::npos) {
    return plain(404, "Not Found", "Not Found");
  }
  // Refuse "." and ".." segments outright rather than resolving them.
  std::string_view rest = path;
  // Walks each '/'-separated segment. Empty segments pass, and only a segment that is exactly '.'
  // or '..' stops the walk: 'a/../b' is refused, but 'a/..b' is not.
  while (true) {
    const auto slash = rest.find('/');
    const auto segment = rest.substr(0, slash);
    if (segment == "." || segment == "..") return plain(404, "Not Found", "Not Found");
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  const std::string wanted = path.empty() ? "index.html" : path;
  if (auto file = find_carried_file(wanted)) return file_response(std::move(*file));
  const auto last_slash = wanted.rfind('/');
  const auto last_segment =
      last_slash == std::string::npos ? wanted : wanted.substr(last_slash + 1);
  // A route such as 'settings/profile' has no dot in its last segment, so it gets index.html; a
  // missing 'logo.png' gets 404.
  if (last_segment.find('.') == std::string::npos) {
    if (auto page = find_carried_file("index.html")) return file_response(std::move(*page));
  }
  return plain(404, "Not Found", "Not Found");
}

}  // namespace kavori
