#include <windows.h>
// After windows.h, which it needs.
#include <gtest/gtest.h>
#include <shellapi.h>

#include <chrono>
#include <memory>
#include <thread>

#include "desktop_services.hpp"
#include "kavori/common/folders.hpp"
#include "kavori/common/utf8_paths.hpp"
#include "kavori/common/wide_text.hpp"
#include "test_support.hpp"

namespace kavori {
namespace {

using testing_support::read_file;
using testing_support::TempFolder;

// The arguments a program started with `line` reads, as the C runtime splits them.
std::vector<std::string> split_as_a_program_does(const std::wstring& line) {
  int count = 0;
  // The first word is the program's name, read by other rules: a plain one is put first.
  const std::wstring full = L"programme " + line;
  LPWSTR* words = CommandLineToArgvW(full.c_str(), &count);
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(utf8_from_wide(words[i]));
  LocalFree(words);
  return arguments;
}

TEST(WindowsCommandLine, EveryArgumentArrivesWhole) {
  const std::vector<std::vector<std::string>> cases = {
      {"simple"},
      {"deux mots", "trois mots ici"},
      {""},
      {"a\"b", "\"entre guillemets\""},
      {"C:\\Program Files\\", "fin\\\\"},
      {"\\\\serveur\\partage", "x\\\"y"},
      {"https://wa.me/33612345678?text=Re%C3%A7u%20n%C2%B01"},
      {"un fichier & del C:\\*", "a|b", "^%PATH%", "<>"},
      {"Zoé à l'été", "\t tab"},
  };
  for (const auto& argv : cases) {
    const std::wstring line = windows_command_line(argv);
    EXPECT_EQ(split_as_a_program_does(line), argv) << utf8_from_wide(line);
  }
}

std::filesystem::path this_program() {
  wchar_t buffer[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH * 4);
  return std::filesystem::path(std::wstring(buffer, length));
}

// The test program itself serves as the program started: it lists its tests, and writes its
// report where an argument says, which shows the argument arrived whole.
TEST(WindowsSpawn, StartsWithAnArgumentVectorAndReportsFailures) {
  TempFolder temp;
  const auto report = temp.path() / path_from_utf8("un rapport & del %TEMP% (é).xml");
  EXPECT_EQ(spawn_detached({path_to_utf8(this_program()), "--gtest_filter=Aucun.Test",
                            "--gtest_output=xml:" + path_to_utf8(report)}),
            std::nullopt);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(report) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(std::filesystem::exists(report));

  EXPECT_EQ(spawn_detached({"kavori-programme-absent"}),
            std::optional<std::string>("Fichier ou dossier introuvable"));
  EXPECT_TRUE(spawn_detached({}).has_value());
}

TEST(WindowsSpawn, RunAndCaptureReadsStandardOutput) {
  const auto listed = run_and_capture(
      {path_to_utf8(this_program()), "--gtest_list_tests", "--gtest_filter=WindowsSpawn.*"});
  ASSERT_TRUE(listed.has_value());
  EXPECT_NE(listed->find("WindowsSpawn."), std::string::npos) << *listed;
  EXPECT_NE(listed->find("RunAndCaptureReadsStandardOutput"), std::string::npos) << *listed;
  EXPECT_EQ(listed->find("WindowsCommandLine"), std::string::npos) << *listed;
  EXPECT_EQ(run_and_capture({"kavori-programme-absent"}), std::nullopt);
  // A program that fails gives nothing, whatever it wrote.
  EXPECT_EQ(run_and_capture({"cmd.exe", "/c", "exit 3"}), std::nullopt);
}

TEST(WindowsDesktop, DocumentsAreTheShellsDocumentsFolder) {
  WindowsDesktopServices desktop;
  EXPECT_EQ(desktop.documents_folder(), known_folder(KnownFolder::documents));
  EXPECT_TRUE(desktop.documents_folder().is_absolute());
  EXPECT_NE(dynamic_cast<WindowsDesktopServices*>(make_system_desktop_services().get()), nullptr);
}

TEST(WindowsDesktop, OpeningAMissingFileFailsInFrench) {
  TempFolder temp;
  WindowsDesktopServices desktop;
  EXPECT_EQ(desktop.open_with_default_application(path_to_utf8(temp.path() / "absent.pdf")),
            std::optional<std::string>("Fichier ou dossier introuvable"));
}

}  // namespace
}  // namespace kavori
