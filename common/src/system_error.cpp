/*
 * Turns errno values and std::error_code values into fixed French sentences for the user, whatever
 * the locale. Codes outside the table get a general sentence carrying their number.
 */
#include "kavori/common/system_error.hpp"

#include <cerrno>

namespace kavori {
namespace {

struct KnownError {
  int code;
  const char* text;
};

// Searched linearly; EDQUOT is listed only where the platform defines it.
constexpr KnownError kKnownErrors[] = {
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
    // Met by a second start asking the first window forward.
    {ETIMEDOUT, "Délai d'attente dépassé"},
    {ECONNREFUSED, "Connexion refusée"},
    {EPIPE, "Connexion interrompue"},
};

}  // namespace

std::string system_message(int code) {
  // Zero would mean no error, so it is read as EIO to keep a failure from reading as success.
  if (code == 0) code = EIO;
  for (const auto& known : kKnownErrors) {
    if (known.code == code) return known.text;
  }
  // EINVAL, which is absent from the table, gives "Erreur système n° " followed by its number.
  return "Erreur système n° " + std::to_string(code);
}

std::string last_system_message() {
  return system_message(errno);
}

std::string system_message(const std::error_code& error) {
  // System-category codes are the platform's own numbers and go through native_system_message;
  // other categories, such as std::errc codes, carry errno values and use the table directly.
  if (error.category() == std::system_category()) {
    return native_system_message(static_cast<unsigned long>(error.value()));
  }
  return system_message(error.value());
}

}  // namespace kavori
