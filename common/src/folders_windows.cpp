// clang-format off
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
// clang-format on

#include <cstdlib>
#include <memory>

#include "kavori/common/folders.hpp"

namespace kavori {

namespace {

// Deleter for std::unique_ptr, so the shell-allocated path text is released with CoTaskMemFree
// when the pointer goes out of scope.
struct TaskMemoryFree {
  void operator()(wchar_t* text) const { CoTaskMemFree(text); }
};

}  // namespace

std::optional<std::filesystem::path> environment_path(const char* name) {
  // Widens each char to one wchar_t, which is exact for ASCII names such as LOCALAPPDATA.
  const std::wstring wide_name(name, name + std::char_traits<char>::length(name));
  const wchar_t* value = _wgetenv(wide_name.c_str());
  // An unset variable and an empty one both give nullopt, so callers can fall back.
  if (value == nullptr || *value == L'\0') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> known_folder(KnownFolder folder) {
  const KNOWNFOLDERID& id =
      folder == KnownFolder::documents ? FOLDERID_Documents : FOLDERID_LocalAppData;
  wchar_t* raw = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
  // The shell hands over its text even on failure; it must be freed either way.
  const std::unique_ptr<wchar_t, TaskMemoryFree> text(raw);
  if (FAILED(result) || raw == nullptr || *raw == L'\0') return std::nullopt;
  return std::filesystem::path(raw);
}

std::optional<std::filesystem::path> lan_state_root() {
  // The environment variable wins; the shell's LocalAppData folder is asked only when the variable
  // is unset or empty.
  if (auto local = environment_path("LOCALAPPDATA")) return local;
  return known_folder(KnownFolder::local_app_data);
}

}  // namespace kavori
