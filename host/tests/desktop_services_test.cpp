/*
 * Tests the XDG desktop services on a POSIX system: how the documents, data and cache folders are
 * derived from HOME, the XDG variables and user-dirs.dirs, and that the save command wired to
 * XdgDesktopServices writes into that documents folder. It also checks how spawn_detached and
 * run_and_capture start programs from an argument vector and report failure. TemporaryHome keeps
 * the folder tests clear of the caller's environment by pointing HOME at a fresh folder and
 * restoring every variable it touched afterwards.
 */
#include "desktop_services.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "command_dispatcher.hpp"
#include "file_commands.hpp"
#include "test_support.hpp"

namespace kavori {
namespace {

using testing_support::read_file;
using testing_support::TempFolder;
using testing_support::write_file;

// Points HOME at a temporary folder for the test's duration and hides the caller's XDG setup.
class TemporaryHome {
 public:
  TemporaryHome() {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
      const char* value = std::getenv(name);
      // The value is copied into a std::string before unsetenv, because the pointer getenv returns
      // may be overwritten by later changes to the environment.
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
    // folder_ is declared before saved_, so it already exists when the constructor body runs.
    setenv("HOME", folder_.path().c_str(), 1);
  }
  // Every saved variable is put back. Those absent before are unset again, which also clears any
  // the test set itself, such as XDG_DATA_HOME and XDG_CACHE_HOME in DataAndCacheHomes.
  ~TemporaryHome() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  const std::filesystem::path& path() const { return folder_.path(); }

 private:
  TempFolder folder_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(XdgFolders, DocumentsFolderFollowsUserDirs) {
  TemporaryHome home;
  EXPECT_EQ(xdg_documents_folder(), home.path() / "Documents") << "nothing configured";

  // "$HOME" in the value is replaced by the home folder. XDG_CONFIG_HOME is unset, so the file is
  // read from HOME/.config.
  write_file(home.path() / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  EXPECT_EQ(xdg_documents_folder(), home.path() / "Dokumente");

  // The home folder itself means "no documents folder" for user-dirs.
  write_file(home.path() / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n");
  EXPECT_EQ(xdg_documents_folder(), home.path() / "Documents");
}

TEST(XdgFolders, DataAndCacheHomes) {
  TemporaryHome home;
  EXPECT_EQ(xdg_data_home(), home.path() / ".local/share");
  EXPECT_EQ(xdg_cache_home(), home.path() / ".cache");
  setenv("XDG_DATA_HOME", "/srv/donnees", 1);
  // Only an absolute XDG value is taken. The relative one falls back to HOME/.cache, while the
  // absolute data value above is used as given.
  setenv("XDG_CACHE_HOME", "relatif/ignore", 1);
  EXPECT_EQ(xdg_data_home(), std::filesystem::path("/srv/donnees"));
  EXPECT_EQ(xdg_cache_home(), home.path() / ".cache") << "a relative value is not a folder";
}

TEST(XdgFolders, SaveCommandWritesIntoTheRealDocumentsFolder) {
  TemporaryHome home;
  XdgDesktopServices desktop;
  CommandDispatcher dispatcher;
  register_file_commands(dispatcher, desktop);
  auto r = dispatcher.call("enregistrer_fichier_local", {{"dossierApp", "KAVORI"},
                                                         {"nomFichier", "recu.pdf"},
                                                         {"contenuBase64", "QUJD"},
                                                         {"ouvrirApres", false}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(*r.result, (home.path() / "Documents" / "KAVORI" / "recu.pdf").string());
  EXPECT_EQ(read_file(*r.result), "ABC");
}

TEST(Spawn, StartsWithAnArgumentVectorAndReportsFailures) {
  TempFolder temp;
  const auto marker = temp.path() / "un fichier; rm -rf $HOME";
  // `touch` receives the name as one argument: no shell reads its ";" or "$".
  EXPECT_EQ(spawn_detached({"touch", marker.string()}), std::nullopt);
  // The child runs detached and nothing waits for it, so the test polls for its file for up to two
  // seconds (200 × 10 ms).
  for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(std::filesystem::exists(marker));

  EXPECT_EQ(spawn_detached({"kavori-programme-absent"}),
            std::optional<std::string>("Fichier ou dossier introuvable"));
  // An empty argument vector starts nothing and is reported as a numbered system error.
  EXPECT_EQ(spawn_detached({}), std::optional<std::string>("Erreur système n° 22"));
}

TEST(Spawn, RunAndCaptureReadsStandardOutput) {
  // printf applies its format again to each remaining argument, giving "a b|c|". The space kept
  // inside the first field shows that "a b" arrived as one argument.
  EXPECT_EQ(run_and_capture({"printf", "%s|", "a b", "c"}), std::optional<std::string>("a b|c|"));
  // A program that exits with a nonzero status yields nullopt, as does one that cannot be found.
  EXPECT_EQ(run_and_capture({"false"}), std::nullopt);
  EXPECT_EQ(run_and_capture({"kavori-programme-absent"}), std::nullopt);
}

}  // namespace
}  // namespace kavori
