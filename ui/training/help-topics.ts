/**
 * The help screen's topics: a fixed getting-started topic and one topic per module, generated
 * from the catalogue so that the guide follows the forms as they are defined.
 */
import { MODULES, type ModuleDefinition } from '../core/catalogue';
import { moduleDocumentName } from './quiz';

/** A run of text, in bold or not. */
export interface Segment {
  text: string;
  bold?: true;
}

export const START_TOPIC = 'demarrage';
export const START_LABEL = 'Prise en main';

export interface StartCard {
  titre: string;
  corps: Segment[];
}

export const START_CARDS: readonly StartCard[] = [
  {
    titre: 'Travail 100 % hors ligne et données locales',
    corps: [
      {
        text: "Toutes vos données sont enregistrées directement sur votre appareil. Aucune connexion Internet n'est requise pour saisir, rechercher, filtrer, imprimer ou exporter vos documents PDF et CSV.",
      },
    ],
  },
  {
    titre: 'Sauvegardes chiffrées et sécurité',
    corps: [
      { text: 'Dans ' },
      { text: 'Paramètres', bold: true },
      {
        text: ', exportez régulièrement une sauvegarde chiffrée AES-256-GCM protégée par votre phrase secrète. Verrouillez votre session en un clic avec le bouton cadenas dans la barre supérieure.',
      },
    ],
  },
];

export interface ModuleTopic {
  id: string;
  /** The topic button's label. */
  libelle: string;
  titre: string;
  objet: string;
  document: string;
  etapes: Segment[][];
  boutonOuvrir: string;
}

export const topicLabel = (module: ModuleDefinition) => module.nomCourt || module.nom;

/** The fields the second step names: the mandatory ones, else the first four. */
export function fieldsToFill(module: ModuleDefinition): string[] {
  const mandatory = module.champs.filter((c) => c.obligatoire);
  return (mandatory.length > 0 ? mandatory : module.champs.slice(0, 4)).map((c) => c.libelle);
}

export function moduleTopic(module: ModuleDefinition): ModuleTopic {
  return {
    id: module.id,
    libelle: topicLabel(module),
    titre: `Module : ${module.nom}`,
    objet: module.objetCentral,
    document: moduleDocumentName(module) ?? 'Document A4',
    etapes: [
      [
        { text: 'Touchez le bouton carré ' },
        { text: '« + »', bold: true },
        { text: ' en haut à droite de la liste pour ouvrir le formulaire de création.' },
      ],
      [
        { text: 'Renseignez les champs obligatoires : ' },
        { text: fieldsToFill(module).join(', '), bold: true },
        { text: '.' },
      ],
      [
        { text: 'Cliquez sur ' },
        { text: 'Ouvrir', bold: true },
        {
          text: " sur n'importe quelle ligne pour consulter la fiche complète, modifier, partager sur WhatsApp, afficher l'",
        },
        { text: 'Aperçu A4', bold: true },
        { text: ', ' },
        { text: 'Imprimer', bold: true },
        { text: ' ou ' },
        { text: 'Exporter en PDF', bold: true },
        { text: '.' },
      ],
      [
        { text: 'Utilisez ' },
        { text: 'Fiche vierge', bold: true },
        {
          text: ' pour imprimer un relevé papier à remplir sur le terrain puis reporter sans doublon, ou ',
        },
        { text: 'CSV', bold: true },
        { text: ' pour exporter / importer vos tableaux.' },
      ],
    ],
    boutonOuvrir: `Ouvrir ${module.nom}`,
  };
}

export const moduleTopics = (modules: readonly ModuleDefinition[] = MODULES) =>
  modules.map(moduleTopic);
