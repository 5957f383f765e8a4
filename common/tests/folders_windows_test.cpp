/*
 * Windows-only tests of the folder lookups: lan_state_root reads LOCALAPPDATA with its non-ASCII
 * characters intact and falls back to the shell's folder when the variable is empty, and the
 * Documents folder differs from LocalAppData.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "kavori/common/folders.hpp"
#include "kavori/common/utf8_paths.hpp"

namespace kavori {
namespace {

// Sets a variable for one test and puts the old value back.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const wchar_t* value) : name_(name) {
    // The old value is remembered only if the variable existed.
    if (const wchar_t* old = _wgetenv(name)) saved_ = std::wstring(old);
    _wputenv_s(name, value);
  }
  // Setting an empty value removes the variable, so one that was unset stays unset afterwards.
  ~ScopedVariable() { _wputenv_s(name_, saved_ ? saved_->c_str() : L""); }

 private:
  const wchar_t* name_;
  std::optional<std::wstring> saved_;
};

TEST(Folders, LocalAppDataKeepsItsAccentsAndFallsBackOnTheKnownFolder) {
  {
    ScopedVariable variable(L"LOCALAPPDATA", L"C:\\Users\\Zo\u00e9\\AppData\\Local");
    const auto root = lan_state_root();
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(path_to_utf8(*root), "C:\\Users\\Zoé\\AppData\\Local");
    EXPECT_EQ(*root, path_from_utf8("C:\\Users\\Zoé\\AppData\\Local"));
  }
  {
    // environment_path treats an empty value as unset, so the shell is asked instead.
    ScopedVariable variable(L"LOCALAPPDATA", L"");
    const auto root = lan_state_root();
    ASSERT_TRUE(root.has_value()) << "the shell's LocalAppData folder stands in";
    EXPECT_EQ(root, known_folder(KnownFolder::local_app_data));
    EXPECT_TRUE(root->is_absolute()) << path_to_utf8(*root);
  }
}

TEST(Folders, TheShellNamesTheDocumentsFolder) {
  const auto documents = known_folder(KnownFolder::documents);
  ASSERT_TRUE(documents.has_value());
  EXPECT_TRUE(documents->is_absolute()) << path_to_utf8(*documents);
  EXPECT_NE(documents, known_folder(KnownFolder::local_app_data));
}

}  // namespace
}  // namespace kavori
