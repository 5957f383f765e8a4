#include "kavori/common/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

namespace kavori {
namespace {

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    folder_ = std::filesystem::temp_directory_path() /
              ("kavori-common-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  static mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }
  std::filesystem::path folder_;
};

// The process umask as the kernel reports it, read without changing it.
mode_t current_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0)
      return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  return 0777;
}

TEST_F(AtomicFileTest, ReplacesTheWholeFileAndLeavesNoTemporaryFile) {
  const auto path = folder_ / "a.txt";
  ASSERT_FALSE(write_file_atomically(path, "premier").has_value());
  ASSERT_FALSE(write_file_atomically(path, "second").has_value());
  EXPECT_EQ(read_text_file(path), "second");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), {}), 1);
}

TEST_F(AtomicFileTest, NamesAtTheSystemsLimitStillWork) {
  for (std::size_t length : {248u, 250u, 255u}) {
    const auto path = folder_ / std::string(length, 'n');
    EXPECT_FALSE(write_file_atomically(path, "x").has_value()) << length;
    EXPECT_EQ(read_text_file(path), "x") << length;
  }
}

TEST_F(AtomicFileTest, ConcurrentWritersKeepTheUmaskAndTheModes) {
  const mode_t saved = ::umask(022);
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        const auto path = folder_ / ("f" + std::to_string(t) + "-" + std::to_string(i % 20));
        ASSERT_FALSE(write_file_atomically(path, std::string(64, 'a')).has_value());
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(current_umask(), 022u);
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    EXPECT_EQ(mode_of(entry.path()), 0644u) << entry.path();
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), {}), 80);
  ::umask(saved);
}

TEST_F(AtomicFileTest, PrivateFoldersAndFiles) {
  const auto path = folder_ / "a" / "b" / "etat.json";
  AtomicWriteOptions options;
  options.file_mode = 0600;
  options.folder_mode = 0700;
  ASSERT_FALSE(write_file_atomically(path, "{}", options).has_value());
  EXPECT_EQ(mode_of(folder_ / "a"), 0700u);
  EXPECT_EQ(mode_of(folder_ / "a" / "b"), 0700u);
  EXPECT_EQ(mode_of(path), 0600u);
}

TEST_F(AtomicFileTest, FailuresNameTheirStepInFrench) {
  std::ofstream(folder_ / "fichier") << "x";
  AtomicWriteOptions options;
  options.folder_mode = 0700;
  EXPECT_EQ(write_file_atomically(folder_ / "fichier" / "sous" / "a.json", "{}", options),
            "Création dossier impossible : Un élément du chemin n'est pas un dossier");
  EXPECT_EQ(write_file_atomically(folder_ / "absent" / "a.json", "{}"),
            "Écriture fichier impossible : Fichier ou dossier introuvable");
  EXPECT_FALSE(read_text_file(folder_ / "absent" / "a.json").has_value());
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A file written in pieces replaces the old one only when committed; an abort, or a writer
// dropped half-way, leaves the old file and no temporary file.
TEST_F(AtomicFileTest, WriterPutsThePiecesInPlaceOnlyAtCommit) {
  const auto path = folder_ / "sauvegarde.json";
  ASSERT_FALSE(write_file_atomically(path, "ancien").has_value());
  enum class End { Commit, Abort, Drop };
  for (End end : {End::Abort, End::Drop, End::Commit}) {
    SCOPED_TRACE(static_cast<int>(end));
    {
      AtomicFileWriter writer(path);
      ASSERT_FALSE(writer.open().has_value());
      const std::string_view pieces[] = {"un", "", "deux", std::string_view("\0trois", 6)};
      for (std::string_view piece : pieces) {
        ASSERT_FALSE(writer.append(piece).has_value());
      }
      EXPECT_EQ(writer.size(), 12u);
      EXPECT_EQ(read_text_file(path), "ancien") << "nothing shows before the commit";
      const auto during = names_in(folder_);
      ASSERT_EQ(during.size(), 2u);
      EXPECT_EQ(during[0].rfind(".kavori-", 0), 0u) << during[0];
      if (end == End::Commit) EXPECT_FALSE(writer.commit().has_value());
      if (end == End::Abort) writer.abort();
      if (end != End::Drop) {
        EXPECT_EQ(writer.append("x"), "Écriture fichier impossible : Erreur système n° 9")
            << "a writer that is done takes nothing more";
      }
    }
    EXPECT_EQ(names_in(folder_), std::vector<std::string>{"sauvegarde.json"});
    EXPECT_EQ(read_text_file(path),
              end == End::Commit ? std::string("undeux\0trois", 12) : std::string("ancien"));
  }
}

}  // namespace
}  // namespace kavori
