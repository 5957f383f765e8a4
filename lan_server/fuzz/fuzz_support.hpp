// A server state filled like a principal device's publication, shared by the fuzz targets.
#pragma once

#include <string>

#include "kavori/lan/api.hpp"
#include "kavori/lan/wifi_runtime.hpp"

namespace kavori::fuzzing {

inline LanEnvironment fixed_environment() {
  LanEnvironment environment;
  environment.now_ms = [] { return std::int64_t{1'767'225'600'000}; };
  return environment;  // no data folder: nothing is written while fuzzing
}

inline Json fuzz_snapshot() {
  return Json::parse(R"({
    "app_nom":"KAVORI Morvane Pro","structure":{"nomOrganisme":"P"},
    "comptes":[
      {"id":"c1","identifiant":"gerant","role":"gestionnaire","actif":true,"pin_hash_hex":"p","mot_de_passe_hash_hex":"m","sel_hex":"s"},
      {"id":"c2","identifiant":"neuf","role":"operateur","actif":true,"premier_acces":true,"pin_hash_hex":"p"},
      {"id":"c3","identifiant":"lect","role":"lecteur","actif":true,"pin_hash_hex":"p"},
      {"id":"c4","identifiant":"off","actif":false,"pin_hash_hex":"p"}],
    "invitations":[{"code":"123456","collaborateur_id":"c1","statut":"active","expire_le_ms":1767225700000},
                   {"code":"654321","identifiant":"neuf","statut":"active"}],
    "tables":{"entrees_parking":[{"id":"t1","version_enregistrement":3}],"caisse_parking":[]},
    "tombstones":[]})");
}

}  // namespace kavori::fuzzing
