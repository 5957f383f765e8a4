/*
 * Tests the file commands that register_file_commands adds to a dispatcher over a DesktopServices.
 * The one-call save decodes base64 and writes Documents/<app folder>/<name> with both parts
 * sanitised, optionally opening the result. The chunked save (begin, numbered appends, then finish
 * or abandon) writes to a hidden temporary file and replaces the target only at finish. Further
 * tests cover the start-up sweep of stale temporaries and the allow-list for external links.
 * RecordingDesktop keeps documents in a temporary folder and records openings, and several tests
 * save from four threads to check the umask, file modes and per-file pieces.
 */
#include "file_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "command_dispatcher.hpp"
#include "kavori/common/utf8_paths.hpp"
#include "test_support.hpp"

namespace kavori {
namespace {

using testing_support::read_file;
using testing_support::TempFolder;
using testing_support::write_file;

// Documents in a temporary folder; openings recorded instead of started.
class RecordingDesktop final : public DesktopServices {
 public:
  // The documents folder is fixed at construction. Each opening is recorded first, then open_error
  // is returned (empty means success), so a test can simulate a failing opener.
  explicit RecordingDesktop(std::filesystem::path documents) : documents_(std::move(documents)) {}
  std::filesystem::path documents_folder() const override { return documents_; }
  std::optional<std::string> open_with_default_application(const std::string& target) override {
    opened.push_back(target);
    return open_error;
  }
  std::vector<std::string> opened;
  std::optional<std::string> open_error;

 private:
  std::filesystem::path documents_;
};

// The names are sorted so that comparisons do not depend on directory order.
std::vector<std::string> entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class FileCommandsTest : public ::testing::Test {
 protected:
  // temp is declared before desktop and is therefore constructed first, so its path is ready here.
  // Declaring desktop first would hand it the path of a folder not yet built.
  FileCommandsTest() : desktop(temp.path() / "Documents") {
    register_file_commands(dispatcher, desktop);
  }

  // All four arguments are sent on every call. open_after defaults to false, so nothing is
  // recorded as opened unless a test asks.
  CommandResult save(const std::string& folder, const std::string& name, const std::string& b64,
                     bool open_after = false) {
    return dispatcher.call("enregistrer_fichier_local", {{"dossierApp", folder},
                                                         {"nomFichier", name},
                                                         {"contenuBase64", b64},
                                                         {"ouvrirApres", open_after}});
  }

  TempFolder temp;
  RecordingDesktop desktop;
  CommandDispatcher dispatcher;
};

TEST_F(FileCommandsTest, SavesUnderSanitisedNamesCreatingFolders) {
  struct Case {
    const char* folder;
    const char* name;
    const char* b64;
    const char* relative;
    const char* bytes;
  };
  // "QUJD" decodes to "ABC", and a newline inside the base64 is ignored. "..." as the folder falls
  // back to KAVORI. A name containing a path becomes document-kavori.pdf. Each non-ASCII character
  // (ç and °, two bytes each) becomes a single "_". Empty base64 writes an empty file and still
  // creates the folder.
  const Case cases[] = {
      {"KAVORI", "facture.pdf", "QUJD", "KAVORI/facture.pdf", "ABC"},
      {"KAVORI", "lignes.txt", "QUJD\n", "KAVORI/lignes.txt", "ABC"},
      {"...", "a.txt", "QUJD", "KAVORI/a.txt", "ABC"},
      {"Exports", "../../rapport.pdf", "QUJD", "Exports/document-kavori.pdf", "ABC"},
      {"Caisse",
       "Re\xC3\xA7u n\xC2\xB0"
       "5.pdf",
       "QUJD", "Caisse/Re_u n_5.pdf", "ABC"},
      {"vide", "vide.bin", "", "vide/vide.bin", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    auto r = save(c.folder, c.name, c.b64);
    ASSERT_TRUE(r.ok) << r.error;
    // make_preferred turns "/" into the native separator, so the expected string matches the
    // returned one on Windows too.
    const auto expected = (temp.path() / "Documents" / c.relative).make_preferred();
    EXPECT_EQ(r.result, std::optional<std::string>(path_to_utf8(expected)));
    EXPECT_EQ(read_file(expected), c.bytes);
  }
  EXPECT_TRUE(desktop.opened.empty());
}

TEST_F(FileCommandsTest, ReplacesAnExistingFile) {
  // The second content is shorter than the first. Reading back exactly "xy" shows the file was
  // replaced, not overwritten in place, which would leave "CDEFGH" behind.
  ASSERT_TRUE(save("KAVORI", "etat.csv", "QUJDREVGR0g=").ok);  // "ABCDEFGH"
  auto r = save("KAVORI", "etat.csv", "eHk=");                 // "xy"
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(read_file(*r.result), "xy");
  EXPECT_EQ(entries(temp.path() / "Documents" / "KAVORI"), std::vector<std::string>{"etat.csv"})
      << "no temporary file left behind";
  // The saved file is readable by others, like any file the user creates under the usual umask.
  const auto perms = std::filesystem::status(*r.result).permissions();
  EXPECT_NE(perms & std::filesystem::perms::others_read, std::filesystem::perms::none)
      << "a document others may read, as any file the user creates";
}

// The window runs commands on four worker threads: saves made at once must neither change the
// process umask (inherited by every later file and started program) nor each other's modes.
TEST_F(FileCommandsTest, ConcurrentSavesKeepTheUmaskAndTheUsualModes) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has neither umask nor modes: a new file takes its folder's rights.";
#else
  // Setting the umask to 022 makes the expected mode known. The previous value is kept so it can
  // be restored at the end.
  const mode_t saved = ::umask(022);
  std::vector<std::thread> workers;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < 250; ++i) {
        // i % 25 gives 25 names per thread, each saved ten times. The result is 100 distinct
        // files, each replaced repeatedly while other threads are saving.
        const auto name = "doc-" + std::to_string(t) + "-" + std::to_string(i % 25) + ".pdf";
        if (!save("KAVORI", name, "QUJD").ok) failures.fetch_add(1);
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(failures.load(), 0);
  // The umask is read from the Linux /proc/self/status file because calling umask() to read it
  // would also set it.
  std::ifstream status("/proc/self/status");
  std::string line;
  // rfind with position 0 is a starts-with test: lines are skipped until the "Umask:" line.
  while (std::getline(status, line) && line.rfind("Umask:", 0) != 0) {
  }
  EXPECT_EQ(line, "Umask:\t0022");
  std::size_t count = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(temp.path() / "Documents" / "KAVORI")) {
    ++count;
    // 0644 is the 0666 of a new file with group and others write removed by the 022 umask.
    EXPECT_EQ(entry.status().permissions(), static_cast<std::filesystem::perms>(0644))
        << entry.path();
  }
  // A count of exactly 100 also shows that no temporary file was left in the folder.
  EXPECT_EQ(count, 100u);
  ::umask(saved);
#endif
}

// Names that lead elsewhere on some system, or that Windows reads as a device, are saved in the
// documents folder under a clean name; nothing is ever written outside it.
TEST_F(FileCommandsTest, NamesThatPointElsewhereStayInTheDocumentsFolder) {
  struct Case {
    const char* folder;
    const char* name;
    const char* relative;
  };
  // Path parts with ".." reduce the name to document-kavori.pdf. ":", "\" and "?" each become "_",
  // so "\\?\C:\x.pdf" gives four underscores then "C__x.pdf". Device names such as CON, NUL, COM1
  // and LPT1, in any case and with or without an extension, also give the default name. Trailing
  // dots and spaces are removed. For folders, ".." and "AUX" fall back to KAVORI.
  const Case cases[] = {
      {"KAVORI", "..\\..\\evasion.pdf", "KAVORI/document-kavori.pdf"},
      {"KAVORI", "../../evasion.pdf", "KAVORI/document-kavori.pdf"},
      {"KAVORI", "C:\\Windows\\win.ini", "KAVORI/C__Windows_win.ini"},
      {"KAVORI", "C:evasion.pdf", "KAVORI/C_evasion.pdf"},
      {"KAVORI", "\\\\?\\C:\\x.pdf", "KAVORI/____C__x.pdf"},
      {"KAVORI", "\\\\serveur\\partage\\x.pdf", "KAVORI/__serveur_partage_x.pdf"},
      {"KAVORI", "/etc/passwd", "KAVORI/_etc_passwd"},
      {"KAVORI", "CON", "KAVORI/document-kavori.pdf"},
      {"KAVORI", "nul.pdf", "KAVORI/document-kavori.pdf"},
      {"KAVORI", "COM1.txt", "KAVORI/document-kavori.pdf"},
      {"KAVORI", "LPT1", "KAVORI/document-kavori.pdf"},
      {"KAVORI", "recu.pdf. . ", "KAVORI/recu.pdf"},
      {"C:\\", "a.pdf", "C__/a.pdf"},
      {"..", "b.pdf", "KAVORI/b.pdf"},
      {"AUX", "c.pdf", "KAVORI/c.pdf"},
      {"\\\\?\\D:\\", "d.pdf", "____D__/d.pdf"},
      {"Exports. ", "e.pdf", "Exports/e.pdf"},
  };
  const auto documents = temp.path() / "Documents";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " | " + c.name);
    const auto r = save(c.folder, c.name, "QUJD");
    ASSERT_TRUE(r.ok) << r.error;
    const auto expected = (documents / c.relative).make_preferred();
    EXPECT_EQ(r.result, std::optional<std::string>(path_to_utf8(expected)));
    EXPECT_EQ(read_file(expected), "ABC");
  }
  std::vector<std::string> outside;
  // Every entry under the temporary folder is checked. lexically_relative gives a path starting
  // with ".." for anything outside Documents, or an empty path when no relative path exists;
  // either case counts as written outside.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(temp.path())) {
    const auto relative = entry.path().lexically_relative(documents);
    if (relative.empty() || *relative.begin() == "..")
      outside.push_back(path_to_utf8(entry.path()));
  }
  EXPECT_EQ(outside, std::vector<std::string>{});
}

// A documents folder whose name has accents (a user named Zoé): the file lands there and the
// path handed back, and to the opener, is that folder's name in UTF-8.
TEST(FileCommandsAccents, ADocumentsFolderWithAccentsIsUsedAndNamedInUtf8) {
  TempFolder temp;
  // path_from_utf8 builds the native path from the UTF-8 names, so the accented folders are the
  // same on every platform.
  const auto documents =
      temp.path() / path_from_utf8("Zoé Müller") / path_from_utf8("Documents à moi");
  RecordingDesktop desktop(documents);
  CommandDispatcher dispatcher;
  register_file_commands(dispatcher, desktop);
  const auto r = dispatcher.call("enregistrer_fichier_local", {{"dossierApp", "Reçus"},
                                                               {"nomFichier", "reçu n°1.pdf"},
                                                               {"contenuBase64", "QUJD"},
                                                               {"ouvrirApres", true}});
  ASSERT_TRUE(r.ok) << r.error;
  // Only the app folder and file name are sanitised, with ç and ° each becoming "_". The accented
  // documents folder itself is used as given.
  const auto expected = documents / "Re_us" / "re_u n_1.pdf";
  EXPECT_EQ(r.result, std::optional<std::string>(path_to_utf8(expected)));
  EXPECT_NE(r.result->find("Zoé Müller"), std::string::npos) << *r.result;
  EXPECT_EQ(read_file(path_from_utf8(*r.result)), "ABC");
  // The opener receives exactly the UTF-8 string that the command returned.
  EXPECT_EQ(desktop.opened, std::vector<std::string>{*r.result});
}

TEST_F(FileCommandsTest, NamesOfUpTo255BytesAreSaved) {
  // Each total length includes the ".pdf" ending: 244 + 4 = 248, up to 251 + 4 = 255 bytes.
  for (std::size_t length : {248u, 251u, 255u}) {
    const std::string name = std::string(length - 4, 'n') + ".pdf";
    const auto r = save("KAVORI", name, "QUJD");
    ASSERT_TRUE(r.ok) << length << " " << r.error;
    EXPECT_EQ(read_file(*r.result), "ABC");
  }
}

TEST_F(FileCommandsTest, OpensTheSavedFileWhenAsked) {
  auto r = save("KAVORI", "ticket.pdf", "QUJD", true);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(desktop.opened, std::vector<std::string>{*r.result});
  desktop.open_error = "Fichier ou dossier introuvable";
  // The second save reports success even though the opener fails, because opening is a best-effort
  // extra.
  EXPECT_TRUE(save("KAVORI", "ticket.pdf", "QUJD", true).ok) << "a failed opening is ignored";
}

TEST_F(FileCommandsTest, InvalidBase64WritesNothing) {
  auto r = save("KAVORI", "x.pdf", "QUJ*");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Caractère base64 invalide");
  // The KAVORI folder does not exist afterwards: the base64 is decoded before any folder is
  // created.
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "Documents" / "KAVORI"));
}

TEST_F(FileCommandsTest, FolderThatCannotBeCreated) {
  write_file(temp.path() / "Documents" / "Bloque", "un fichier, pas un dossier");
  auto r = save("Bloque", "x.pdf", "QUJD");
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.error.starts_with("Création dossier impossible : ")) << r.error;
  // Something must follow the prefix, namely the reason the folder could not be created.
  EXPECT_GT(r.error.size(), std::string("Création dossier impossible : ").size());
}

TEST_F(FileCommandsTest, FileThatCannotBeWrittenKeepsTheFolder) {
  // A directory already holds the target name, so writing the file fails. The folder then still
  // holds only that directory and no temporary file.
  std::filesystem::create_directories(temp.path() / "Documents" / "KAVORI" / "occupe.pdf");
  auto r = save("KAVORI", "occupe.pdf", "QUJD");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Écriture fichier impossible : Le chemin désigne un dossier");
  EXPECT_EQ(entries(temp.path() / "Documents" / "KAVORI"), std::vector<std::string>{"occupe.pdf"});
}

// Files too large for one call arrive in pieces.
class ChunkedFileTest : public ::testing::Test {
 protected:
  // Small limits let the tests reach each one with few pieces: 12 decoded bytes per file, 8 base64
  // characters per piece, and 2 files in progress at once.
  ChunkedFileTest() : desktop(temp.path() / "Documents") {
    FileUploads::Limits limits;
    limits.max_file_bytes = 12;
    limits.max_piece_base64 = 8;
    limits.max_open = 2;
    register_file_commands(dispatcher, desktop, limits);
  }

  std::string begin(const std::string& folder, const std::string& name) {
    auto r =
        dispatcher.call("commencer_fichier_local", {{"dossierApp", folder}, {"nomFichier", name}});
    EXPECT_TRUE(r.ok) << r.error;
    // On failure the token is "", so later calls with it fail visibly with the unknown-token
    // error.
    return r.result.value_or("");
  }
  // Numbered one after the other for each file, as the page does.
  CommandResult append(const std::string& token, const std::string& b64) {
    // next_index[token]++ starts at 0 for a new token, since the map value-initialises missing
    // keys.
    return dispatcher.call(
        "ajouter_au_fichier_local",
        {{"jeton", token}, {"index", next_index[token]++}, {"contenuBase64", b64}});
  }
  std::map<std::string, int> next_index;
  CommandResult finish(const std::string& token, bool open_after = false) {
    return dispatcher.call("terminer_fichier_local",
                           {{"jeton", token}, {"ouvrirApres", open_after}});
  }
  std::vector<std::string> in_folder(const std::string& folder) {
    return entries(temp.path() / "Documents" / folder);
  }

  TempFolder temp;
  RecordingDesktop desktop;
  CommandDispatcher dispatcher;
};

TEST_F(ChunkedFileTest, PiecesBecomeTheFileOnlyWhenFinished) {
  // The old file is written under the name the sanitising will produce, so finish must replace it.
  write_file(temp.path() / "Documents" / "Sauvegardes" / "Re_u n_1.json", "ancien");
  const auto token = begin("Sauvegardes",
                           "Re\xC3\xA7u n\xC2\xB0"
                           "1.json");
  // begin returns a 32-character token.
  EXPECT_EQ(token.size(), 32u);
  // An empty piece is accepted and still uses up an index. "REVG\n" is 5 characters, within the
  // 8-character limit. The decoded total of 8 bytes stays within 12.
  for (const char* piece : {"QUJD", "", "REVG\n", "R0g="}) {  // "ABC", "", "DEF", "GH"
    const auto r = append(token, piece);
    ASSERT_TRUE(r.ok) << r.error;
  }
  const auto final_path = temp.path() / "Documents" / "Sauvegardes" / "Re_u n_1.json";
  EXPECT_EQ(read_file(final_path), "ancien") << "the old file stays until the last piece";
  // The folder holds two entries: the old file and the hidden temporary file being written.
  EXPECT_EQ(in_folder("Sauvegardes").size(), 2u);
  const auto done = finish(token, true);
  ASSERT_TRUE(done.ok) << done.error;
  EXPECT_EQ(done.result, std::optional<std::string>(path_to_utf8(final_path)));
  EXPECT_EQ(read_file(final_path), "ABCDEFGH");
  EXPECT_EQ(in_folder("Sauvegardes"), std::vector<std::string>{"Re_u n_1.json"});
  EXPECT_EQ(desktop.opened, std::vector<std::string>{path_to_utf8(final_path)});
  // A finished token is forgotten, so finishing it again reports kUnknown.
  EXPECT_EQ(finish(token).error, FileUploads::kUnknown) << "a token serves once";
}

// Every failure drops the file: no temporary file stays, the old file is kept, later pieces
// are refused, and the token is free for nobody.
TEST_F(ChunkedFileTest, AFailedPieceDropsTheWholeFile) {
  struct Case {
    const char* piece;
    const char* error;
  };
  // "QUJDREVG" is 8 characters, which decode to 6 bytes. "QUJDREVGR0hJ" is 12 characters, over the
  // 8-character limit for a piece.
  const Case cases[] = {
      {"QUJ*", "Caractère base64 invalide"},
      {"QUJDREVGR0hJ", "Morceau trop volumineux : 8 octets de base64 au plus"},
      {"QUJDREVG", "Fichier trop volumineux : 12 octets au plus"},  // 6 + 6 + 6 > 12
      // Cut inside a character: its last 6 bits would be lost silently.
      {"QUJDR", "Morceau base64 incomplet : sa longueur doit être un multiple de 4"},
      {"QUJ", "Morceau base64 incomplet : sa longueur doit être un multiple de 4"},
      // Padding inside a piece would end the decoding there, silently.
      {"QQ==QUJD", "Morceau base64 invalide : « = » ailleurs qu'à la fin"},
      {"Q===", "Morceau base64 invalide : « = » ailleurs qu'à la fin"},
      {"=QUJ", "Morceau base64 invalide : « = » ailleurs qu'à la fin"},
  };
  write_file(temp.path() / "Documents" / "K" / "f.bin", "ancien");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.piece);
    // Each case begins a new upload of the same file. With max_open at 2, the nine begins can only
    // succeed because every failure drops its upload and frees its place.
    const auto token = begin("K", "f.bin");
    ASSERT_TRUE(append(token, "QUJDREVG").ok);
    // For the file-size case, a second 6-byte piece brings the total to exactly 12, so the third
    // piece overflows it.
    if (std::string(c.error).starts_with("Fichier")) {
      ASSERT_TRUE(append(token, "QUJDREVG").ok);
    }
    const auto r = append(token, c.piece);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(append(token, "QUJD").error, FileUploads::kUnknown);
    EXPECT_EQ(finish(token).error, FileUploads::kUnknown);
    EXPECT_EQ(in_folder("K"), std::vector<std::string>{"f.bin"});
    EXPECT_EQ(read_file(temp.path() / "Documents" / "K" / "f.bin"), "ancien");
  }
  // A token that was never issued is refused with the same kUnknown error.
  EXPECT_EQ(append("0123456789abcdef0123456789abcdef", "QUJD").error, FileUploads::kUnknown);
}

// Pieces are numbered: one missing, repeated or out of order drops the file, and nothing may
// follow a piece that ended with padding (it was the last).
TEST_F(ChunkedFileTest, APieceOutOfOrderDropsTheWholeFile) {
  struct Case {
    std::vector<std::pair<int, const char*>> pieces;  // index, base64; the last one is refused
    const char* error;
  };
  // "QUI=" ends with padding, so it must be the last piece and anything after it is refused.
  // Indexes -1 and 1.5 are refused as numbers without dropping the upload.
  const std::vector<Case> cases = {
      {{{0, "QUJD"}, {2, "REVG"}}, "Morceau inattendu : n° 2 reçu, n° 1 attendu"},
      {{{0, "QUJD"}, {0, "QUJD"}}, "Morceau inattendu : n° 0 reçu, n° 1 attendu"},
      {{{1, "QUJD"}}, "Morceau inattendu : n° 1 reçu, n° 0 attendu"},
      {{{0, "QUI="}, {1, "QUJD"}}, "Morceau inattendu après le dernier"},
      {{{-1, "QUJD"}}, "Numéro de morceau invalide"},
      {{{0, "QUJD"}, {1, nullptr}}, "Numéro de morceau invalide"},  // 1.5
  };
  write_file(temp.path() / "Documents" / "K" / "f.bin", "ancien");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const auto token = begin("K", "f.bin");
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      const auto& [index, piece] = c.pieces[i];
      // A nullptr piece marks the 1.5 case: the index is sent as the JSON number 1.5, with "QUJD"
      // as the content.
      const nlohmann::json number = piece == nullptr ? nlohmann::json(1.5) : nlohmann::json(index);
      const auto r = dispatcher.call("ajouter_au_fichier_local",
                                     {{"jeton", token},
                                      {"index", number},
                                      {"contenuBase64", piece == nullptr ? "QUJD" : piece}});
      if (i + 1 < c.pieces.size()) {
        ASSERT_TRUE(r.ok) << r.error;
      } else {
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
      }
    }
    // Only the invalid-number cases leave the upload open. Every other refusal dropped it.
    const bool dropped = std::string(c.error) != "Numéro de morceau invalide";
    if (dropped) {
      EXPECT_EQ(finish(token).error, FileUploads::kUnknown);
    } else {
      // Refused before reaching the file, which goes on: abandoned here.
      EXPECT_TRUE(dispatcher.call("abandonner_fichier_local", {{"jeton", token}}).ok);
    }
    EXPECT_EQ(in_folder("K"), std::vector<std::string>{"f.bin"});
    EXPECT_EQ(read_file(temp.path() / "Documents" / "K" / "f.bin"), "ancien");
  }
}

// A save killed in the middle left its hidden temporary file (up to 4 GiB) in Documents for good.
TEST(FileUploads, StaleTemporaryFilesOfTheWritersGoAtStart) {
  TempFolder temp;
  const auto folder = temp.path();
  // Only the first name matches ".kavori-" followed by 16 hexadecimal digits and ".tmp". Each
  // other name differs in one way: a non-hexadecimal "g", an extra ending, no leading dot, or too
  // few digits.
  const std::vector<std::string> names = {".kavori-0123456789abcdef.tmp",  // a writer's: goes
                                          ".kavori-0123456789abcdeg.tmp",  // not hexadecimal
                                          ".kavori-0123456789abcdef.tmp.bak",
                                          "kavori-0123456789abcdef.tmp",
                                          "rapport.pdf",
                                          ".kavori-0123.tmp"};
  for (const auto& name : names) write_file(folder / name, "x");
  const auto recent = folder / ".kavori-fedcba9876543210.tmp";  // being written by another copy
  // Every name is dated an hour before the cutoff, so the name alone decides which files go.
  const auto cutoff = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(2);
  for (const auto& name : names) {
    std::filesystem::last_write_time(folder / name, cutoff - std::chrono::hours(1));
  }
  // Written after the backdating, this file is newer than the cutoff. It is kept even though its
  // name matches a writer's temporary file.
  write_file(recent, "y");
  // The return value is the number of files removed.
  EXPECT_EQ(FileUploads::remove_stale_temporaries(folder, cutoff), 1u);
  std::vector<std::string> left = entries(folder);
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected(names.begin() + 1, names.end());
  expected.push_back(recent.filename().string());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
}

TEST_F(ChunkedFileTest, AbandonAndLimitsOnFilesInProgress) {
  const auto first = begin("K", "a.bin");
  const auto second = begin("..", "b.bin");  // the default folder
  auto third =
      dispatcher.call("commencer_fichier_local", {{"dossierApp", "K"}, {"nomFichier", "c"}});
  EXPECT_FALSE(third.ok);
  // Two uploads are already open, so the third reaches the max_open limit of 2.
  EXPECT_EQ(third.error,
            "Trop d'enregistrements en cours (2 au plus) : attendez la fin de l'un d'eux");
  EXPECT_TRUE(dispatcher.call("abandonner_fichier_local", {{"jeton", first}}).ok);
  // Folder K is empty: abandoning deleted the upload's temporary file.
  EXPECT_TRUE(in_folder("K").empty()) << "the temporary file went with the abandon";
  EXPECT_TRUE(dispatcher.call("abandonner_fichier_local", {{"jeton", first}}).ok)
      << "abandoning twice is harmless";
  ASSERT_TRUE(append(second, "QUJD").ok);
  const auto done = finish(second);
  ASSERT_TRUE(done.ok) << done.error;
  EXPECT_EQ(read_file(temp.path() / "Documents" / "KAVORI" / "b.bin"), "ABC");

  // At this point nothing is open (the first was abandoned, the second finished), so this refusal
  // comes from folder creation, not from the limit.
  write_file(temp.path() / "Documents" / "Bloque", "un fichier, pas un dossier");
  auto blocked =
      dispatcher.call("commencer_fichier_local", {{"dossierApp", "Bloque"}, {"nomFichier", "x"}});
  EXPECT_FALSE(blocked.ok);
  EXPECT_TRUE(blocked.error.starts_with("Création dossier impossible : ")) << blocked.error;
}

TEST(FileUploads, AFileLeftIdleIsDroppedWhenAnotherBegins) {
  TempFolder temp;
  FileUploads::Limits limits;
  limits.max_open = 1;
  // FileUploads is used directly with explicit time points, so idle times are exact.
  limits.idle_limit = std::chrono::minutes(10);
  FileUploads uploads(limits);
  const FileUploads::Clock::time_point start{std::chrono::hours(1)};
  auto first = uploads.begin(temp.path() / "a.bin", start);
  ASSERT_TRUE(std::holds_alternative<std::string>(first));
  const auto token = std::get<std::string>(first);
  // This append at +9 min is the upload's last activity. At +18 min it has been idle 9 minutes,
  // under the 10-minute limit, so begin is refused. At +20 min it has been idle 11 minutes, so it
  // is dropped to make room. Idle time therefore counts from the last append, not from begin.
  EXPECT_FALSE(uploads.append(token, 0, "QUJD", start + std::chrono::minutes(9)).has_value());
  // Still in use nine minutes later: the next one must wait.
  EXPECT_TRUE(std::holds_alternative<FileUploads::Failure>(
      uploads.begin(temp.path() / "b.bin", start + std::chrono::minutes(18))));
  auto later = uploads.begin(temp.path() / "b.bin", start + std::chrono::minutes(20));
  ASSERT_TRUE(std::holds_alternative<std::string>(later));
  // The dropped upload's token is no longer known.
  EXPECT_EQ(uploads.append(token, 1, "QUJD")->message, FileUploads::kUnknown);
  EXPECT_EQ(uploads.open_count(), 1u);
  // A single entry remains: the dropped upload's temporary file was removed with it.
  EXPECT_EQ(entries(temp.path()).size(), 1u) << "only the new file's temporary file";
}

// The window's four worker threads may carry pieces of different files at once.
TEST_F(FileCommandsTest, FilesInPiecesFromSeveralThreads) {
  std::vector<std::thread> workers;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      // Each thread writes its own file with the default limits, sending its 200 numbered pieces
      // in order.
      auto begun =
          dispatcher.call("commencer_fichier_local",
                          {{"dossierApp", "Lot"}, {"nomFichier", "f" + std::to_string(t)}});
      // The failure is counted and the lambda returns in one statement; the cast makes the return
      // type void.
      if (!begun.ok) return (void)failures.fetch_add(1);
      for (int i = 0; i < 200; ++i) {
        if (!dispatcher
                 .call("ajouter_au_fichier_local",
                       {{"jeton", *begun.result}, {"index", i}, {"contenuBase64", "QUJD"}})
                 .ok)
          failures.fetch_add(1);
      }
      if (!dispatcher
               .call("terminer_fichier_local", {{"jeton", *begun.result}, {"ouvrirApres", false}})
               .ok)
        failures.fetch_add(1);
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(failures.load(), 0);
  std::string expected;
  // Each file should hold 200 copies of "ABC", 600 bytes.
  for (int i = 0; i < 200; ++i) expected += "ABC";
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(read_file(temp.path() / "Documents" / "Lot" / ("f" + std::to_string(t))), expected);
  }
  // Four entries means no temporary file was left behind.
  EXPECT_EQ(entries(temp.path() / "Documents" / "Lot").size(), 4u);
}

TEST(ExternalUrl, AllowList) {
  struct Case {
    const char* url;
    bool allowed;
  };
  // A link passes only with the exact lowercase https scheme and host followed by "/". Uppercase,
  // http, a missing "/" and a host with more after it are refused, as is any whitespace, control
  // character, quote, backtick, backslash or raw non-ASCII. & | ^ < > are refused as is but
  // accepted percent-encoded.
  const Case cases[] = {
      {"https://wa.me/33612345678?text=Bonjour%20Mme%20Durand", true},
      {"https://wa.me/?text=Invitation%20%C3%A9quipe", true},
      {"HTTPS://wa.me/33612345678", false},
      {"http://wa.me/33612345678", false},
      {"https://WA.ME/33612345678", false},
      {"https://wa.me", false},
      {"https://wa.me.exemple.fr/", false},
      {" https://wa.me/1", false},
      {"https://wa.me/1 2", false},
      {"https://wa.me/1\t", false},
      {"https://wa.me/1\n", false},
      {"https://wa.me/1\x7F", false},
      {"https://wa.me/1\"", false},
      {"https://wa.me/1'", false},
      {"https://wa.me/1`", false},
      {"https://wa.me/1\\", false},
      {"https://wa.me/1\xC2\xA0", false},      // no-break space
      {"https://wa.me/1\xE2\x80\x83", false},  // em space
      {"https://wa.me/1\xE2\x80\xA8", false},  // line separator
      {"https://wa.me/1?text=a&calc", false},
      {"https://wa.me/1?text=a|calc", false},
      {"https://wa.me/1?text=a^&calc", false},
      {"https://wa.me/1?text=<b>", false},
      {"https://wa.me/1?text=a>out", false},
      {"https://wa.me/1?text=a%26b%7Cc%5E%3C%3E", true},  // the same characters, encoded
      {"file:///etc/passwd", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_allowed_external_url(c.url), c.allowed);
  }
}

TEST(ExternalUrl, CommandOpensOnlyAllowedLinks) {
  TempFolder temp;
  RecordingDesktop desktop(temp.path());
  CommandDispatcher dispatcher;
  register_file_commands(dispatcher, desktop);

  auto ok = dispatcher.call("ouvrir_url_externe", {{"url", "https://wa.me/33612345678"}});
  EXPECT_TRUE(ok.ok);
  // A successful opening returns no text.
  EXPECT_FALSE(ok.result.has_value());
  EXPECT_EQ(desktop.opened, std::vector<std::string>{"https://wa.me/33612345678"});

  auto refused = dispatcher.call("ouvrir_url_externe", {{"url", "http://wa.me/33612345678"}});
  EXPECT_FALSE(refused.ok);
  // A refused link gets the fixed kExternalUrlRefusal message and reaches the opener at no point.
  EXPECT_EQ(refused.error, kExternalUrlRefusal);
  EXPECT_EQ(desktop.opened.size(), 1u) << "a refused link starts nothing";

  desktop.open_error = "Fichier ou dossier introuvable";
  auto failed = dispatcher.call("ouvrir_url_externe", {{"url", "https://wa.me/1"}});
  EXPECT_FALSE(failed.ok);
  // The opener's own error follows the "Ouverture externe impossible : " prefix.
  EXPECT_EQ(failed.error, "Ouverture externe impossible : Fichier ou dossier introuvable");
}

}  // namespace
}  // namespace kavori
