/**
 * Training progress and the per-module evaluation: the five questions built from a module's
 * definition, the scoring out of 20, the best score kept with its dates and certificate
 * reference, and the progress rows of the `formation` store (local to this device).
 */
import { frenchDate, MODULES, type ModuleDefinition } from '../core/catalogue';
import type { KavoriDatabase, TrainingRow } from '../core/database';
import { countRecords } from '../core/record-engine/reads';
import { ISSUER } from './issuer';

export const PASS_MARK = 14;
export const QUESTION_COUNT = 5;
const POINTS_PER_QUESTION = 4;

export interface Question {
  id: string;
  texte: string;
  options: readonly string[];
  /** Position of the correct option in `options`. */
  correcte: number;
}

/** The label of the field the second question asks about. */
function fieldAsked(module: ModuleDefinition): string {
  const field = module.champs.find((c) => c.obligatoire) ?? module.champs[0];
  return field?.libelle ?? 'Référence';
}

/** The module's main document, or the generic A4 one when the module declares none. */
export function moduleDocumentName(module: ModuleDefinition): string | undefined {
  return module.documents[0]?.nom;
}

export function questionsFor(module: ModuleDefinition): Question[] {
  return [
    {
      id: 'q1',
      texte: `Quel objet métier principal gère le module « ${module.nom} » ?`,
      options: [module.objetCentral, 'Un compte cloud distant', "Un réglage d'imprimante système"],
      correcte: 0,
    },
    {
      id: 'q2',
      texte: `Lequel de ces champs appartient au formulaire du module « ${module.nom} » ?`,
      options: ['Clé API distante', fieldAsked(module), 'Mot de passe serveur'],
      correcte: 1,
    },
    {
      id: 'q3',
      texte: "Quel document officiel ce module permet-il d'éditer ?",
      options: [
        'Aucun document',
        moduleDocumentName(module) ?? `Document ${module.nom} A4`,
        'Une page web externe',
      ],
      correcte: 1,
    },
    {
      id: 'q4',
      texte: 'Où sont enregistrées vos données saisies en mode formation ?',
      options: [
        "Dans un espace d'entraînement isolé qui ne modifie jamais les données réelles",
        "Elles remplacent définitivement les données réelles de l'entreprise",
        'Sur un serveur externe sur Internet',
      ],
      correcte: 0,
    },
    {
      id: 'q5',
      texte:
        "Comment utiliser l'application sur le terrain en cas de coupure ou de saisie papier ?",
      options: [
        'Attendre une connexion Internet obligatoire',
        "Imprimer une Fiche vierge depuis la liste puis reporter sans doublon dans l'application",
        'Supprimer la base locale avant chaque saisie',
      ],
      correcte: 1,
    },
  ];
}

/** One learner's progress on one module, as read back (leniently) from the store. */
export interface ModuleProgress {
  note?: number;
  date_reussite?: string;
  date_delivrance?: string;
  reference?: string;
}

export type ProgressByModule = Record<string, ModuleProgress>;

export const isPassed = (progress: ModuleProgress | undefined): boolean =>
  progress?.note !== undefined && progress.note >= PASS_MARK;

const textOrNothing = (value: unknown) => (typeof value === 'string' ? value : undefined);

/**
 * A stored progress row, when it is one this screen could have written: a note from 0 to 20 and a
 * certificate reference. Anything else (an edited note of 400, a row without reference) is
 * ignored, so it never shows "400/20", offers a certificate or names a file "Certificat-KAVORI-".
 * The dates are kept when they are texts.
 */
export function readProgressRow(row: TrainingRow): ModuleProgress | undefined {
  const note = row['note'];
  const reference = textOrNothing(row['reference'])?.trim();
  if (typeof note !== 'number' || !(note >= 0 && note <= 20) || !reference) return undefined;
  const progress: ModuleProgress = { note, reference };
  const dateReussite = textOrNothing(row['date_reussite']);
  const dateDelivrance = textOrNothing(row['date_delivrance']);
  if (dateReussite !== undefined) progress.date_reussite = dateReussite;
  if (dateDelivrance !== undefined) progress.date_delivrance = dateDelivrance;
  return progress;
}

/** Every progress row of the learner, keyed by module id. */
export async function readProgress(db: KavoriDatabase, learner: string): Promise<ProgressByModule> {
  const rows = await db.getAllFromIndex('formation', 'apprenant_id', learner);
  const result: ProgressByModule = {};
  for (const row of rows) {
    if (row['apprenant_id'] !== learner || typeof row['module_id'] !== 'string') continue;
    const progress = readProgressRow(row);
    if (progress) result[row['module_id']] = progress;
  }
  return result;
}

/** Number of training records of each module, by module id. */
export async function countTrainingRecords(db: KavoriDatabase): Promise<Record<string, number>> {
  // Counting real records first makes sure the per-store training counts exist.
  await countRecords(db);
  const kept = (await db.get('meta', 'compteurs_formation'))?.['valeur'];
  const counts = typeof kept === 'object' && kept !== null ? (kept as Record<string, unknown>) : {};
  const result: Record<string, number> = {};
  for (const module of MODULES) {
    const value = Number(counts[module.table]);
    result[module.id] = Number.isFinite(value) && value > 0 ? value : 0;
  }
  return result;
}

/** The certificate reference of a module: fixed by the clock at the learner's first attempt. */
export function certificateReference(moduleId: string, nowMs: number): string {
  return `CERT-${ISSUER.codeProduit}-${moduleId.toUpperCase()}-${lastFourDigits(nowMs)}`;
}

/** A diploma reference, new at each opening. */
export function diplomaReference(nowMs: number): string {
  return `DIPL-${ISSUER.codeProduit}-${lastFourDigits(nowMs)}`;
}

const lastFourDigits = (ms: number) => String(Math.trunc(ms)).padStart(4, '0').slice(-4);

/** Answers by question id: the chosen option's position. */
export type Answers = Readonly<Record<string, number | undefined>>;

export const INCOMPLETE_MESSAGE =
  "Répondez à l'ensemble des 5 questions avant de valider votre évaluation.";

export type Grading =
  | { ok: false; message: string }
  | { ok: true; row: TrainingRow; score: number; correct: number; message: string };

/** Scores one attempt against the stored progress; nothing is stored here. */
export function gradeEvaluation(
  module: ModuleDefinition,
  answers: Answers,
  stored: ModuleProgress | undefined,
  learner: string,
  now: Date = new Date(),
): Grading {
  const questions = questionsFor(module);
  if (questions.some((q) => answers[q.id] === undefined)) {
    return { ok: false, message: INCOMPLETE_MESSAGE };
  }
  const correct = questions.filter((q) => answers[q.id] === q.correcte).length;
  const score = correct * POINTS_PER_QUESTION;
  const best = Math.max(stored?.note ?? 0, score);
  const row: TrainingRow = {
    id: `${learner}::${module.id}`,
    apprenant_id: learner,
    module_id: module.id,
    etat: best >= PASS_MARK ? 'reussi' : 'en_cours',
    note: best,
    reference: stored?.reference ?? certificateReference(module.id, now.getTime()),
  };
  const today = frenchDate(now);
  const dateReussite = stored?.date_reussite ?? (best >= PASS_MARK ? today : undefined);
  const dateDelivrance = stored?.date_delivrance ?? (best >= PASS_MARK ? today : undefined);
  if (dateReussite !== undefined) row['date_reussite'] = dateReussite;
  if (dateDelivrance !== undefined) row['date_delivrance'] = dateDelivrance;
  const message =
    score >= PASS_MARK
      ? `Évaluation réussie pour « ${module.nom} » : ${score}/20 (${correct}/5 bonnes réponses). Certificat officiel débloqué !`
      : `Note obtenue : ${score}/20 (${correct}/5). Le seuil requis est de ${PASS_MARK}/20 — relisez le guide et réessayez.`;
  return { ok: true, row, score, correct, message };
}

/** Grades the attempt and, when complete, replaces the learner's row for the module. */
export async function submitEvaluation(
  db: KavoriDatabase,
  module: ModuleDefinition,
  answers: Answers,
  learner: string,
  now: Date = new Date(),
): Promise<Grading> {
  const storedRow = await db.get('formation', `${learner}::${module.id}`);
  const stored = storedRow && readProgressRow(storedRow);
  const grading = gradeEvaluation(module, answers, stored, learner, now);
  if (grading.ok) await db.put('formation', grading.row);
  return grading;
}
