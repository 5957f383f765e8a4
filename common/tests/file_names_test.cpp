#include "kavori/common/file_names.hpp"

#include <gtest/gtest.h>

namespace kavori {
namespace {

struct Case {
  const char* input;
  const char* expected;
};

TEST(SanitizeName, Table) {
  constexpr const char* kDefault = "document-kavori.pdf";
  const Case cases[] = {
      {"facture 2024-01.pdf", "facture 2024-01.pdf"},
      {"../../rapport.pdf", kDefault},  // "/" → "_", leading "." dropped, ".." remains
      {"Re\xC3\xA7u n\xC2\xB0"
       "5.pdf",
       "Re_u n_5.pdf"},  // "ç" and "°" are one "_" each
      {"...", kDefault},
      {"", kDefault},
      {"   ", kDefault},
      {"  ticket.csv  ", "ticket.csv"},
      {".cache.", "cache"},
      {"a..b.pdf", kDefault},
      {"C:\\Windows\\system.ini", "C__Windows_system.ini"},
      {"dossier/fichier.txt", "dossier_fichier.txt"},
      {"tab\there", "tab_here"},
      {"\xF0\x9F\x9A\x97 parking.pdf", "_ parking.pdf"},  // a four-byte character
      {"\xFF\xFEz", "__z"},                               // stray bytes, one "_" each
      {"\xE0\x80\x80x", "___x"},  // an overlong form is three malformed bytes, not a character
      {"\xC3(", "__"},            // a lead byte without its continuation
      {"\xED\xA0\x80z", "___z"},  // an encoded surrogate
      {"Sauvegarde_KAVORI.kvb", "Sauvegarde_KAVORI.kvb"},
      // Names Windows would read as something else than a file of the folder.
      {"\\\\?\\C:\\Windows\\x.pdf", "____C__Windows_x.pdf"},
      {"\\\\serveur\\partage\\x.pdf", "__serveur_partage_x.pdf"},
      {"D:rapport.pdf", "D_rapport.pdf"},
      {"..\\..\\rapport.pdf", kDefault},
      {"CON", kDefault},
      {"con.pdf", kDefault},
      {"Nul.tar.gz", kDefault},
      {"COM1", kDefault},
      {"lpt9.txt", kDefault},
      {"AUX .csv", kDefault},
      {"PRN", kDefault},
      {"COM0.pdf", "COM0.pdf"},
      {"CONSOLE.pdf", "CONSOLE.pdf"},
      {"recu CON.pdf", "recu CON.pdf"},
      {"LPT10", "LPT10"},
      {"rapport.pdf. . ", "rapport.pdf"},
      {"rapport . .", "rapport"},
      {"fin.  ", "fin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(sanitize_name(c.input, kDefault), c.expected);
  }
}

TEST(SanitizeName, FolderDefault) {
  EXPECT_EQ(sanitize_name("...", "KAVORI"), "KAVORI");
  EXPECT_EQ(sanitize_name("KAVORI Exports", "KAVORI"), "KAVORI Exports");
  EXPECT_EQ(sanitize_name("NUL", "KAVORI"), "KAVORI");
  EXPECT_EQ(sanitize_name("Exports. ", "KAVORI"), "Exports");
}

}  // namespace
}  // namespace kavori
