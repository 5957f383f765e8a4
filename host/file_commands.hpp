#pragma once

#include <string>
#include <string_view>

#include "command_dispatcher.hpp"
#include "desktop_services.hpp"
#include "file_uploads.hpp"

namespace kavori {

// The only links the host opens: WhatsApp click-to-chat addresses (exact, case-sensitive).
inline constexpr std::string_view kExternalUrlPrefix = "https://wa.me/";

inline constexpr std::string_view kExternalUrlRefusal =
    "Ouverture refusée : seule l'ouverture de WhatsApp par l'utilisateur est autorisée.";

// True when `url` may be handed to the system: it starts with kExternalUrlPrefix and holds no
// white space, control character, quote, backslash, nor any of & | ^ < >.
bool is_allowed_external_url(std::string_view url);

// Registers `enregistrer_fichier_local`, its form in pieces (`commencer_fichier_local`,
// `ajouter_au_fichier_local`, `terminer_fichier_local`, `abandonner_fichier_local`) and
// `ouvrir_url_externe`. `desktop` must outlive the dispatcher.
void register_file_commands(CommandDispatcher& dispatcher, DesktopServices& desktop,
                            FileUploads::Limits upload_limits = {});

}  // namespace kavori
