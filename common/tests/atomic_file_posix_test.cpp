/*
 * Checks, on POSIX only, the permission bits write_file_atomically gives files and folders, and
 * that concurrent writers leave the process umask as they found it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "atomic_file_fixture.hpp"
#include "kavori/common/atomic_file.hpp"

namespace kavori {
namespace {

using testing::AtomicFileTest;

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  // Keeps the permission, setuid, setgid and sticky bits and drops the file type.
  return info.st_mode & 07777;
}

// The process umask as the kernel reports it, read without changing it.
mode_t current_umask() {
  // Reading /proc avoids umask(), which can only read the mask by setting it and would race with
  // the writer threads.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0)
      return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  // A value the test never sets, so a missing line fails the check instead of passing it.
  return 0777;
}

TEST_F(AtomicFileTest, ConcurrentWritersKeepTheUmaskAndTheModes) {
  const mode_t saved = ::umask(022);
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        // i % 20 reuses 20 names per thread, so each file is replaced many times and 4 × 20 = 80
        // files remain.
        const auto path = folder_ / ("f" + std::to_string(t) + "-" + std::to_string(i % 20));
        ASSERT_FALSE(write_file_atomically(path, std::string(64, 'a')).has_value());
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(current_umask(), 022u);
  // With umask 022, every file is expected at mode 0644.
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

}  // namespace
}  // namespace kavori
