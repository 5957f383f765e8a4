// Finding the browser through the registry's App Paths, as the shell does for msedge.exe.
#include <gtest/gtest.h>
#include <windows.h>

#include "browser_launch.hpp"
#include "test_support.hpp"

namespace kavori {
namespace {

// A per-user App Paths key for an executable name no real program uses, so the test creates and
// deletes only its own entry.
constexpr const wchar_t* kKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\kavori-essai-navigateur.exe";

void set_default(const std::wstring& value) {
  // Sets the key's default value (null value name). The size is given in bytes and counts the
  // terminating null.
  RegSetKeyValueW(HKEY_CURRENT_USER, kKey, nullptr, REG_SZ, value.c_str(),
                  static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

TEST(AppPaths, ReadTheUsersEntryWhenItNamesAFile) {
  testing_support::TempFolder folder;
  const auto program = folder.path() / L"Éditeur à essayer.exe";
  // The file is created so the entry names something that exists. absent.exe below differs only in
  // not existing, and that entry gives nullopt.
  testing_support::write_file(program, "MZ");
  set_default(program.wstring());
  EXPECT_EQ(app_paths_entry(L"kavori-essai-navigateur.exe"), program);
  set_default(L"\"" + program.wstring() + L"\"");
  EXPECT_EQ(app_paths_entry(L"kavori-essai-navigateur.exe"), program);
  set_default((folder.path() / L"absent.exe").wstring());
  EXPECT_EQ(app_paths_entry(L"kavori-essai-navigateur.exe"), std::nullopt);
  RegDeleteKeyW(HKEY_CURRENT_USER, kKey);
  EXPECT_EQ(app_paths_entry(L"kavori-essai-navigateur.exe"), std::nullopt);
}

}  // namespace
}  // namespace kavori
