/*
 * Maps Windows error codes, both GetLastError values and Winsock WSA codes, to the French
 * sentences the errno table uses, so a user reads the same text for the same situation on each
 * platform. Several Windows codes share one sentence, and two sentences, for an invalid name and
 * for a file type with no associated application, exist only here. Codes outside the table get the
 * general sentence with their number, and code 0 borrows the errno table's EIO sentence.
 */
#include <windows.h>
#include <winsock2.h>

#include "kavori/common/system_error.hpp"

namespace kavori {
namespace {

// Pairs one Windows code with its sentence; the code is unsigned long to match the DWORD values
// GetLastError returns.
struct KnownError {
  unsigned long code;
  const char* text;
};

// The same sentences as the errno table, for the codes Windows gives in the same situations.
constexpr KnownError kKnownErrors[] = {
    {ERROR_ACCESS_DENIED, "Permission refusée"},
    {WSAEACCES, "Permission refusée"},
    {ERROR_PRIVILEGE_NOT_HELD, "Opération non permise"},
    {ERROR_DISK_FULL, "Plus d'espace libre sur le disque"},
    {ERROR_HANDLE_DISK_FULL, "Plus d'espace libre sur le disque"},
    {ERROR_NOT_ENOUGH_QUOTA, "Quota d'espace disque dépassé"},
    {ERROR_WRITE_PROTECT, "Disque en lecture seule"},
    {ERROR_FILE_NOT_FOUND, "Fichier ou dossier introuvable"},
    {ERROR_PATH_NOT_FOUND, "Fichier ou dossier introuvable"},
    {ERROR_INVALID_DRIVE, "Fichier ou dossier introuvable"},
    {ERROR_DIRECTORY, "Un élément du chemin n'est pas un dossier"},
    {ERROR_INVALID_NAME, "Nom de fichier invalide"},
    {ERROR_FILE_EXISTS, "Le fichier existe déjà"},
    {ERROR_ALREADY_EXISTS, "Le fichier existe déjà"},
    {ERROR_FILENAME_EXCED_RANGE, "Nom de fichier trop long"},
    {ERROR_BUFFER_OVERFLOW, "Nom de fichier trop long"},
    {ERROR_TOO_MANY_OPEN_FILES, "Trop de fichiers ouverts par l'application"},
    {WSAEMFILE, "Trop de fichiers ouverts par l'application"},
    {ERROR_CRC, "Erreur de lecture ou d'écriture sur le disque"},
    {ERROR_IO_DEVICE, "Erreur de lecture ou d'écriture sur le disque"},
    {ERROR_SHARING_VIOLATION, "Fichier en cours d'utilisation"},
    {ERROR_LOCK_VIOLATION, "Fichier en cours d'utilisation"},
    {ERROR_BUSY, "Fichier ou périphérique occupé"},
    {ERROR_PIPE_BUSY, "Fichier ou périphérique occupé"},
    {ERROR_FILE_TOO_LARGE, "Fichier trop volumineux"},
    {ERROR_NOT_ENOUGH_MEMORY, "Mémoire insuffisante"},
    {ERROR_OUTOFMEMORY, "Mémoire insuffisante"},
    {WSAENOBUFS, "Mémoire insuffisante"},
    {WSAEADDRINUSE, "Adresse ou port déjà utilisé"},
    {WSAEADDRNOTAVAIL, "Adresse réseau indisponible sur cet appareil"},
    {ERROR_TIMEOUT, "Délai d'attente dépassé"},
    {WAIT_TIMEOUT, "Délai d'attente dépassé"},
    {ERROR_SEM_TIMEOUT, "Délai d'attente dépassé"},
    {WSAETIMEDOUT, "Délai d'attente dépassé"},
    {WSAECONNREFUSED, "Connexion refusée"},
    {ERROR_NO_ASSOCIATION, "Aucune application n'est associée à ce type de fichier"},
    {ERROR_BROKEN_PIPE, "Connexion interrompue"},
    {ERROR_NO_DATA, "Connexion interrompue"},
    {ERROR_PIPE_NOT_CONNECTED, "Connexion interrompue"},
    {WSAECONNRESET, "Connexion interrompue"},
    {WSAECONNABORTED, "Connexion interrompue"},
    {WSAESHUTDOWN, "Connexion interrompue"},
};

}  // namespace

std::string native_system_message(unsigned long code) {
  // As for errno, a code of 0 must not read as success.
  if (code == 0) return system_message(EIO);
  // Linear search in which the first matching entry wins, so order matters only if two entries
  // share a code.
  for (const auto& known : kKnownErrors) {
    if (known.code == code) return known.text;
  }
  // The number is printed unsigned, so a code such as 0x80004005 appears as 2147500037 rather than
  // as a negative value.
  return "Erreur système n° " + std::to_string(code);
}

std::string last_native_system_message() {
  // Must run right after the failing call, since later Windows calls can overwrite the thread's
  // last-error value.
  return native_system_message(GetLastError());
}

}  // namespace kavori
