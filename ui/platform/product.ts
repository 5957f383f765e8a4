// The product's identity: its name, purpose, package identifier and version.
export const PRODUCT = {
  nom: 'KAVORI Morvane Pro',
  finalite:
    'Pilotez hors ligne votre parc de stationnement gardé : tickets journaliers entrées/sorties, abonnements mensuels commerçants et résidents, grille tarifs et capacité zones, planning des rondes de gardiennage et caisse journalière.',
  identifiantPaquet: 'com.kavori.morvane',
  version: '1.0.1',
} as const;
