/*
 * Checks the host's embedded copy of the built UI. Every regular file in the UI build folder must
 * be found by its relative path with identical bytes and the media type of its ending, and the
 * embedded path list must be exactly those files plus the two window icons. Further tests check
 * the icons' PNG dimensions, the exact-match rules of the lookup, the table from file ending to
 * media type, and that lookups from several threads return the same result.
 */
#include "carried_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "kavori/common/media_types.hpp"
#include "test_support.hpp"

namespace kavori {
namespace {

namespace fs = std::filesystem;

TEST(CarriedFiles, CarryEveryBuiltUiFileByteForByte) {
  const fs::path dist = KAVORI_UI_DIST_DIR;
  // KAVORI_UI_DIST_DIR is a macro the build must define; stopping here when index.html is missing
  // avoids a long run of failures that would all come from an unbuilt UI.
  ASSERT_TRUE(fs::exists(dist / "index.html")) << "build the UI first";
  std::vector<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    // generic_string gives forward slashes on every platform, the form in which these paths are
    // passed to find_carried_file and compared with carried_file_paths.
    const auto relative = fs::relative(entry.path(), dist).generic_string();
    on_disk.push_back(relative);
    SCOPED_TRACE(relative);
    auto file = find_carried_file(relative);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->bytes, testing_support::read_file(entry.path()));
    EXPECT_EQ(file->media_type, media_type_for_path(relative));
  }
  // The window icons come with the host when the UI does not bring them.
  for (const char* icon : {"icon-256.png", "icon-512.png"}) {
    // An icon is added only when the UI did not already bring it, so the expected list never holds
    // a name twice.
    if (std::find(on_disk.begin(), on_disk.end(), icon) == on_disk.end()) on_disk.push_back(icon);
  }
  // Directory iteration order is unspecified, so the list is sorted before it is compared with
  // carried_file_paths.
  std::sort(on_disk.begin(), on_disk.end());
  EXPECT_EQ(carried_file_paths(), on_disk);
}

TEST(CarriedFiles, TheProductIconAtTwoSizes) {
  for (const auto& [name, size] :
       {std::pair{"icon-256.png", 256u}, std::pair{"icon-512.png", 512u}}) {
    const auto icon = find_carried_file(name);
    ASSERT_TRUE(icon.has_value()) << name;
    EXPECT_EQ(icon->media_type, "image/png");
    // More than 24 bytes are required so that the reads at offsets 16 to 23 below stay inside the
    // data.
    ASSERT_GT(icon->bytes.size(), 24u);
    EXPECT_EQ(icon->bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
    // In a PNG the width and height follow the signature and the IHDR chunk header as 32-bit
    // big-endian numbers at offsets 16 and 20. This lambda shifts in four bytes, most significant
    // first: 00 00 01 00 gives 256.
    const auto dimension = [&](std::size_t at) {
      std::uint32_t value = 0;
      for (std::size_t i = 0; i < 4; ++i) {
        value = value << 8 | static_cast<unsigned char>(icon->bytes[at + i]);
      }
      return value;
    };
    EXPECT_EQ(dimension(16), size) << name;
    EXPECT_EQ(dimension(20), size) << name;
  }
}

TEST(CarriedFiles, LookupRules) {
  auto index = find_carried_file("index.html");
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->media_type, "text/html; charset=utf-8");
  EXPECT_NE(index->bytes.find("</head>"), std::string::npos);
  // Leading slashes are dropped, but nothing else is normalised: case must match exactly, and "./"
  // and ".." are not resolved, as the refused cases below show.
  auto slashed = find_carried_file("//index.html");
  ASSERT_TRUE(slashed.has_value());
  EXPECT_EQ(slashed->bytes, index->bytes);
  for (const char* absent : {"", "/", "INDEX.HTML", "index.htm", "./index.html", "assets",
                             "assets/../index.html", "absent.js"}) {
    SCOPED_TRACE(absent);
    EXPECT_FALSE(find_carried_file(absent).has_value());
  }
}

// The ending is lowercased before lookup, so "a.JS" and "logo.JPEG" match. A name with no dot,
// such as "js", or an unknown ending gets application/octet-stream.
TEST(MediaTypes, ByLowerCasedEnding) {
  const std::pair<const char*, const char*> cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"assets/a.JS", "application/javascript; charset=utf-8"},
      {"m.mjs", "application/javascript; charset=utf-8"},
      {"s.css", "text/css; charset=utf-8"},
      {"favicon.svg", "image/svg+xml"},
      {"icon-256.png", "image/png"},
      {"logo.JPEG", "image/jpeg"},
      {"photo.jpg", "image/jpeg"},
      {"data.json", "application/json; charset=utf-8"},
      {"Roboto.woff2", "font/woff2"},
      {"favicon.ico", "image/x-icon"},
      {"archive.zip", "application/octet-stream"},
      {"js", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(media_type_for_path(path), type);
  }
}

}  // namespace
}  // namespace kavori

namespace kavori {
namespace {

// Four threads each make 20 rounds over every carried path and look each one up twice. Any absent
// result or any difference between the two lookups is counted in an atomic shared by all threads.
TEST(CarriedFiles, ConcurrentLookupsAgree) {
  const auto paths = carried_file_paths();
  ASSERT_FALSE(paths.empty());
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 20; ++round) {
        for (const auto& path : paths) {
          auto a = find_carried_file(path);
          auto b = find_carried_file(path);
          if (!a || !b || a->bytes != b->bytes || a->media_type != b->media_type) ++mismatches;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace kavori
