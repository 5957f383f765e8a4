#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <thread>

#include "atomic_file_fixture.hpp"
#include "kavori/common/atomic_file.hpp"

namespace kavori {
namespace {

using testing::AtomicFileTest;

// A viewer still showing the previous document holds it without letting it be replaced: the
// replacement waits for it rather than failing at once.
TEST_F(AtomicFileTest, ReplacesAFileThatAReaderHoldsForAMoment) {
  const auto path = folder_ / "document.pdf";
  ASSERT_EQ(write_file_atomically(path, "ancien"), std::nullopt);
  HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  std::thread release([reader] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    CloseHandle(reader);
  });
  const auto outcome = write_file_atomically(path, "nouveau");
  release.join();
  EXPECT_EQ(outcome, std::nullopt);
  EXPECT_EQ(read_text_file(path), "nouveau");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), {}), 1);
}

// A reader that never lets go: the failure is told in French and nothing is left behind.
TEST_F(AtomicFileTest, AFileHeldForGoodFailsInFrenchAndKeepsItsContent) {
  const auto path = folder_ / "document.pdf";
  ASSERT_EQ(write_file_atomically(path, "ancien"), std::nullopt);
  HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  const auto outcome = write_file_atomically(path, "nouveau");
  CloseHandle(reader);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->rfind("Écriture fichier impossible : ", 0), 0u) << *outcome;
  EXPECT_EQ(read_text_file(path), "ancien");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), {}), 1);
}

}  // namespace
}  // namespace kavori
