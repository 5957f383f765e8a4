/*
 * Platform-independent tests of write_file_atomically and AtomicFileWriter, each run in a fresh
 * temporary folder from AtomicFileTest. They check whole-file replacement, exact bytes, long and
 * accented names, French failure messages prefixed by the failing step, and that a writer fed in
 * pieces changes the target only on commit. Directory listings taken after the writes show that no
 * temporary file remains.
 */
#include "kavori/common/atomic_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "atomic_file_fixture.hpp"
#include "kavori/common/utf8_paths.hpp"

namespace kavori {
namespace {

using testing::AtomicFileTest;

TEST_F(AtomicFileTest, ReplacesTheWholeFileAndLeavesNoTemporaryFile) {
  const auto path = folder_ / "a.txt";
  ASSERT_FALSE(write_file_atomically(path, "premier").has_value());
  ASSERT_FALSE(write_file_atomically(path, "second").has_value());
  EXPECT_EQ(read_text_file(path), "second");
  // A single entry shows that the temporary file used for the replacement is gone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), {}), 1);
}

TEST_F(AtomicFileTest, NamesAtTheSystemsLimitStillWork) {
  // Lengths up to 255, the usual limit for one name component.
  for (std::size_t length : {248u, 250u, 255u}) {
    const auto path = folder_ / std::string(length, 'n');
    EXPECT_FALSE(write_file_atomically(path, "x").has_value()) << length;
    EXPECT_EQ(read_text_file(path), "x") << length;
  }
}

TEST_F(AtomicFileTest, BytesAreKeptAsTheyAreAndAccentedFoldersWork) {
  // Twenty bytes holding LF, CRLF, 0x1A and an embedded NUL, which a text-mode write or read would
  // alter or cut short.
  const std::string content("ligne\nfin\r\n\x1a\0reste", 20);
  const auto folder = folder_ / path_from_utf8("Reçus été") / path_from_utf8("Dossier à part");
  const auto path = folder / path_from_utf8("Ticket n°1 – Zoé.txt");
  AtomicWriteOptions options;
  options.folder_mode = 0700;
  ASSERT_EQ(write_file_atomically(path, content, options), std::nullopt);
  EXPECT_EQ(read_text_file(path), content);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(path_to_utf8(entry.path().filename()));
  }
  // Names come back in UTF-8 exactly as written, and the file is the only entry, so nothing
  // temporary remains.
  EXPECT_EQ(names, std::vector<std::string>{"Ticket n°1 – Zoé.txt"});
}

TEST_F(AtomicFileTest, FailuresNameTheirStepInFrench) {
  std::ofstream(folder_ / "fichier") << "x";
  AtomicWriteOptions options;
  options.folder_mode = 0700;
  // "fichier" is a plain file, so making a folder under it fails at the folder step with the
  // ENOTDIR sentence.
  EXPECT_EQ(write_file_atomically(folder_ / "fichier" / "sous" / "a.json", "{}", options),
            "Création dossier impossible : Un élément du chemin n'est pas un dossier");
  // Without folder_mode the missing parent is expected not to be created, so the write step fails
  // with the ENOENT sentence.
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
      // 2 + 0 + 4 + 6 bytes = 12; the empty piece must be accepted and the NUL kept.
      const std::string_view pieces[] = {"un", "", "deux", std::string_view("\0trois", 6)};
      for (std::string_view piece : pieces) {
        ASSERT_FALSE(writer.append(piece).has_value());
      }
      EXPECT_EQ(writer.size(), 12u);
      EXPECT_EQ(read_text_file(path), "ancien") << "nothing shows before the commit";
      const auto during = names_in(folder_);
      // Once sorted, the temporary ".kavori-" name comes before "sauvegarde.json" because '.'
      // sorts before letters.
      ASSERT_EQ(during.size(), 2u);
      EXPECT_EQ(during[0].rfind(".kavori-", 0), 0u) << during[0];
      if (end == End::Commit) EXPECT_FALSE(writer.commit().has_value());
      if (end == End::Abort) writer.abort();
      if (end != End::Drop) {
        // Once the writer is committed or aborted, the test expects the general sentence with
        // number 9.
        EXPECT_EQ(writer.append("x"), "Écriture fichier impossible : Erreur système n° 9")
            << "a writer that is done takes nothing more";
      }
    }
    // Checked after the writer's scope ends, so the Drop case relies on destruction to clean up.
    EXPECT_EQ(names_in(folder_), std::vector<std::string>{"sauvegarde.json"});
    EXPECT_EQ(read_text_file(path),
              end == End::Commit ? std::string("undeux\0trois", 12) : std::string("ancien"));
  }
}

}  // namespace
}  // namespace kavori
