/*
 * Tests system_message: each errno value a user can meet gets its own French sentence, others get
 * the numbered general sentence, std::error_code values are read by their category, and the
 * wording stays fixed across locales.
 */
#include "kavori/common/system_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <set>
#include <string>

namespace kavori {
namespace {

struct Case {
  int code;
  const char* text;
};

// Mirrors the table in system_error.cpp, so a sentence changed there must change here too.
constexpr Case kKnown[] = {
    {EACCES, "Permission refusée"},
    {EPERM, "Opération non permise"},
    {ENOSPC, "Plus d'espace libre sur le disque"},
#ifdef EDQUOT
    {EDQUOT, "Quota d'espace disque dépassé"},
#endif
    {EROFS, "Disque en lecture seule"},
    {ENOENT, "Fichier ou dossier introuvable"},
    {ENOTDIR, "Un élément du chemin n'est pas un dossier"},
    {EISDIR, "Le chemin désigne un dossier"},
    {EEXIST, "Le fichier existe déjà"},
    {ENAMETOOLONG, "Nom de fichier trop long"},
    {EMFILE, "Trop de fichiers ouverts par l'application"},
    {ENFILE, "Trop de fichiers ouverts sur le système"},
    {EIO, "Erreur de lecture ou d'écriture sur le disque"},
    {EBUSY, "Fichier ou périphérique occupé"},
    {EADDRINUSE, "Adresse ou port déjà utilisé"},
    {EADDRNOTAVAIL, "Adresse réseau indisponible sur cet appareil"},
    {ETXTBSY, "Fichier en cours d'utilisation"},
    {EFBIG, "Fichier trop volumineux"},
    {ENOMEM, "Mémoire insuffisante"},
    {ETIMEDOUT, "Délai d'attente dépassé"},
    {ECONNREFUSED, "Connexion refusée"},
    {EPIPE, "Connexion interrompue"},
};

TEST(SystemMessage, ErrorsAUserCanMeetHaveTheirFrenchSentence) {
  std::set<std::string> seen;
  for (const auto& known : kKnown) {
    const auto text = system_message(known.code);
    EXPECT_EQ(text, known.text) << "errno " << known.code;
    // Rules out a fallback to strerror, whose wording depends on the locale.
    EXPECT_NE(text, std::strerror(known.code)) << "the system's own wording leaked through";
    // Sentences must be unique in the errno table, unlike the Windows table, where several codes
    // share one.
    EXPECT_TRUE(seen.insert(text).second) << "two errors read alike: " << text;
  }
}

TEST(SystemMessage, OtherErrorsGiveTheGeneralTextWithTheirNumber) {
  const struct {
    int code;
    std::string text;
  } cases[] = {
      {EINVAL, "Erreur système n° " + std::to_string(EINVAL)},
      {ECONNRESET, "Erreur système n° " + std::to_string(ECONNRESET)},
      {ENOTEMPTY, "Erreur système n° " + std::to_string(ENOTEMPTY)},
      {-3, "Erreur système n° -3"},
      {0, "Erreur de lecture ou d'écriture sur le disque"},  // a failure never reads as success
  };
  // -3 shows that negative codes are printed with their sign; 0 shows the EIO substitution.
  for (const auto& c : cases) EXPECT_EQ(system_message(c.code), c.text) << c.code;
}

// std::errc codes belong to the generic category, so they reach the errno table without passing
// through native_system_message.
TEST(SystemMessage, StandardLibraryCodesAreReadByTheirCategory) {
  EXPECT_EQ(system_message(std::make_error_code(std::errc::permission_denied)),
            "Permission refusée");
  EXPECT_EQ(system_message(std::make_error_code(std::errc::no_space_on_device)),
            "Plus d'espace libre sur le disque");
}

TEST(SystemMessage, WordingDoesNotDependOnTheLocaleNorOnErrnoLeftBehind) {
  const std::string before = std::setlocale(LC_ALL, nullptr);
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(system_message(ENOSPC), "Plus d'espace libre sur le disque");
  // The empty name selects the locale from the environment, which may be French.
  std::setlocale(LC_ALL, "");
  EXPECT_EQ(system_message(ENOSPC), "Plus d'espace libre sur le disque");
  // Restored so that later tests see the locale they started with.
  std::setlocale(LC_ALL, before.c_str());

  // Setting EROFS just before the call shows that last_system_message reads errno at call time.
  errno = EROFS;
  EXPECT_EQ(last_system_message(), "Disque en lecture seule");
}

}  // namespace
}  // namespace kavori
