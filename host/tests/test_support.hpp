/*
 * Test helpers for the host tests: a scoped temporary folder and whole-file byte reading and
 * writing. TempFolder creates its folder on construction and deletes it, with everything in it, on
 * destruction.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace kavori::testing_support {

// A fresh folder under the system's temporary folder, removed with its content at the end.
class TempFolder {
 public:
  TempFolder() {
    std::random_device rd;
    // Two random_device draws go into the name so that runs sharing the temporary folder are
    // unlikely to collide.
    path_ = std::filesystem::temp_directory_path() /
            ("kavori-host-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    // The error_code overload reports a failed removal instead of throwing, so the destructor does
    // not throw.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // Copying is deleted so that only one object ever removes the folder.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  // Parent folders are created first, so tests can write nested paths directly; trunc replaces any
  // earlier content.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace kavori::testing_support
