/*
 * Checks that Windows error codes become the same French sentences the errno table gives. A table
 * pairs system and Winsock codes with their expected text. Each code is looked up twice, through
 * native_system_message and through system_message on a std::error_code in the system category,
 * and both must agree. Other codes get a numbered general text, code zero gets a disk error text,
 * and last_native_system_message reads the thread's GetLastError value.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <winsock2.h>

#include <set>
#include <string>
#include <system_error>

#include "kavori/common/system_error.hpp"

namespace kavori {
namespace {

// One expected translation: a Windows or Winsock code and the exact sentence that both lookups
// must return.
struct Case {
  unsigned long code;
  const char* text;
};

// Several codes share one sentence. For example, ERROR_ACCESS_DENIED and WSAEACCES both give the
// permission text, so a file failure and a socket failure read alike.
constexpr Case kKnown[] = {
    {ERROR_ACCESS_DENIED, "Permission refusée"},
    {WSAEACCES, "Permission refusée"},
    {ERROR_DISK_FULL, "Plus d'espace libre sur le disque"},
    {ERROR_HANDLE_DISK_FULL, "Plus d'espace libre sur le disque"},
    {ERROR_WRITE_PROTECT, "Disque en lecture seule"},
    {ERROR_FILE_NOT_FOUND, "Fichier ou dossier introuvable"},
    {ERROR_PATH_NOT_FOUND, "Fichier ou dossier introuvable"},
    {ERROR_INVALID_NAME, "Nom de fichier invalide"},
    {ERROR_ALREADY_EXISTS, "Le fichier existe déjà"},
    {ERROR_FILENAME_EXCED_RANGE, "Nom de fichier trop long"},
    {ERROR_SHARING_VIOLATION, "Fichier en cours d'utilisation"},
    {ERROR_NOT_ENOUGH_MEMORY, "Mémoire insuffisante"},
    {WSAEADDRINUSE, "Adresse ou port déjà utilisé"},
    {WSAEADDRNOTAVAIL, "Adresse réseau indisponible sur cet appareil"},
    {WSAETIMEDOUT, "Délai d'attente dépassé"},
    {WAIT_TIMEOUT, "Délai d'attente dépassé"},
    {WSAECONNREFUSED, "Connexion refusée"},
    {ERROR_BROKEN_PIPE, "Connexion interrompue"},
    {WSAECONNRESET, "Connexion interrompue"},
};

TEST(NativeSystemMessage, WindowsErrorsAUserCanMeetHaveTheErrnoTablesSentences) {
  std::set<std::string> errno_sentences;
  // Gathers every sentence the errno table gives for codes 0 to 199, with duplicates collapsing in
  // the set, so that the checks below can confirm shared Windows texts are the very same strings.
  for (int code = 0; code < 200; ++code) errno_sentences.insert(system_message(code));
  for (const auto& known : kKnown) {
    EXPECT_EQ(native_system_message(known.code), known.text) << "code " << known.code;
    // Casting the code to int and tagging it with std::system_category sends it through the
    // error_code overload, which must reach the same sentence as the native lookup.
    EXPECT_EQ(system_message(std::error_code(static_cast<int>(known.code), std::system_category())),
              known.text);
  }
  // A text shared with the errno table reads the same whichever call failed.
  EXPECT_TRUE(errno_sentences.contains(native_system_message(ERROR_ACCESS_DENIED)));
  EXPECT_TRUE(errno_sentences.contains(native_system_message(WSAEADDRINUSE)));
}

TEST(NativeSystemMessage, OtherCodesGiveTheGeneralTextAndZeroIsNeverSuccess) {
  // A code outside the table falls back to the general text followed by the decimal code, as built
  // here with std::to_string of the constant.
  EXPECT_EQ(native_system_message(ERROR_INVALID_FUNCTION),
            "Erreur système n° " + std::to_string(ERROR_INVALID_FUNCTION));
  EXPECT_EQ(native_system_message(WSAEPROTONOSUPPORT),
            "Erreur système n° " + std::to_string(WSAEPROTONOSUPPORT));
  // Zero is expected to read as a disk read or write failure, not as success, so a failure
  // reported with a zero code still shows an error sentence.
  EXPECT_EQ(native_system_message(0), "Erreur de lecture ou d'écriture sur le disque");
}

TEST(NativeSystemMessage, LastErrorIsTheThreadsGetLastError) {
  // Sets the calling thread's last-error value first; last_native_system_message is expected to
  // read it back as the disk-full sentence.
  SetLastError(ERROR_DISK_FULL);
  EXPECT_EQ(last_native_system_message(), "Plus d'espace libre sur le disque");
  // The C library's errno still names its own failures.
  EXPECT_EQ(system_message(std::make_error_code(std::errc::permission_denied)),
            "Permission refusée");
}

}  // namespace
}  // namespace kavori
