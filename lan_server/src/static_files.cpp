/*
 * Serves the interface's files from two sources: files carried in memory through find_file, and a
 * dist folder on disk. Every copy of the interface page gets a host marker. serve_static sorts
 * each request path: a path whose last segment has a dot, and that is not a page route, is looked
 * up as a file, and any other path gets index.html. look_up tries the carried files under several
 * names before the dist folder and reports whether it found the interface page. That page then
 * goes through page_response, which makes its bytes valid UTF-8 and inserts the marker.
 */
#include "kavori/lan/static_files.hpp"

#include "kavori/common/atomic_file.hpp"
#include "kavori/lan/text.hpp"

namespace kavori {
namespace {

// Without find_file there are no carried files; otherwise the answer is whatever find_file gives
// for this exact path.
std::optional<StaticFile> carried(const StaticFileSource& source, std::string_view path) {
  if (!source.find_file) return std::nullopt;
  return source.find_file(path);
}

// Any path holding ".." is refused before it is joined to the dist folder. A folder, a missing
// file or a failed read each give nullopt, and the media type comes from the path's extension.
std::optional<StaticFile> from_dist(const StaticFileSource& source, std::string_view path) {
  if (!source.dist_folder || path.find("..") != std::string_view::npos) return std::nullopt;
  const auto file = *source.dist_folder / std::filesystem::path(std::string(path));
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
  auto bytes = read_text_file(file);
  if (!bytes) return std::nullopt;
  return StaticFile{std::move(*bytes), std::string(media_type_for_path(path))};
}

struct Found {
  StaticFile file;
  bool is_page = false;  // the interface page itself, which carries the host marker
};

// Carried files first (the path, with ".html", with "/index.html", then "index.html"); the
// dist folder only when not even "index.html" is carried.
std::optional<Found> look_up(const StaticFileSource& source, std::string_view path) {
  // For "aide" the candidates are "aide", "aide.html" and "aide/index.html"; an empty path gives
  // "/index.html" as its third, which is why that name also counts as the page.
  const std::string base(path);
  for (const std::string& candidate : {base, base + ".html", base + "/index.html"}) {
    if (auto file = carried(source, candidate)) {
      const bool page = candidate == "index.html" || candidate == "/index.html";
      return Found{std::move(*file), page};
    }
  }
  if (auto index = carried(source, "index.html")) return Found{std::move(*index), true};
  if (auto file = from_dist(source, path)) return Found{std::move(*file), base == "index.html"};
  return std::nullopt;
}

Response page_response(std::string_view bytes) {
  return Response::text(200, kHtmlType, insert_host_marker(to_valid_utf8(bytes)));
}

}  // namespace

// Puts kHostMarker right before every "</head>", so "<head></head>" becomes "<head>" + marker +
// "</head>"; a page with no "</head>" gets the marker at its very start.
std::string insert_host_marker(std::string_view page) {
  constexpr std::string_view kHeadEnd = "</head>";
  if (page.find(kHeadEnd) == std::string_view::npos) {
    return std::string(kHostMarker) + std::string(page);
  }
  std::string out;
  // Room for four markers is only a capacity guess; further "</head>" tags still append correctly.
  out.reserve(page.size() + 4 * kHostMarker.size());
  std::size_t from = 0;
  while (true) {
    const std::size_t at = page.find(kHeadEnd, from);
    if (at == std::string_view::npos) break;
    out.append(page.substr(from, at - from));
    out.append(kHostMarker);
    out.append(kHeadEnd);
    from = at + kHeadEnd.size();
  }
  out.append(page.substr(from));
  return out;
}

Response serve_static(const StaticFileSource& source, std::string_view path) {
  // The page routes always get the interface page, even with a dot in their last segment:
  // "/rejoindre-equipe/a.b" is a page, 18 being the length of "/rejoindre-equipe/".
  const bool page_path =
      path == "/" || path == "/rejoindre-equipe" ||
      path.substr(0, std::min<std::size_t>(path.size(), 18)) == "/rejoindre-equipe/";
  const std::size_t slash = path.rfind('/');
  const std::string_view last_segment =
      slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Only a last segment with a dot, as in "/assets/app.js", is read as a file; "/compte" falls
  // through to index.html.
  if (!page_path && last_segment.find('.') != std::string_view::npos) {
    std::string_view relative = path;
    while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
    if (relative.find("..") != std::string_view::npos) {
      return Response::text(404, kTextType, "Not Found");
    }
    auto found = look_up(source, relative);
    if (!found) return Response::text(404, kTextType, "Not Found");
    // Everything this server hands out goes to a secondary device, so the page always
    // carries the marker, whichever path led to it.
    if (found->is_page) return page_response(found->file.bytes);
    return Response::text(200, found->file.media_type, std::move(found->file.bytes));
  }
  // The carried index.html wins over the dist folder's one; with neither, the 404 names the
  // missing page.
  if (auto index = carried(source, "index.html")) return page_response(index->bytes);
  if (auto index = from_dist(source, "index.html")) return page_response(index->bytes);
  return Response::text(404, kTextType, "index.html introuvable");
}

}  // namespace kavori
