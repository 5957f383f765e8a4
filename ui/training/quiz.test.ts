import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { MODULES, findModuleById } from '../core/catalogue';
import { openDatabase, type KavoriDatabase } from '../core/database';
import { saveRecord } from '../core/record-engine/records';
import {
  INCOMPLETE_MESSAGE,
  certificateReference,
  countTrainingRecords,
  diplomaReference,
  gradeEvaluation,
  questionsFor,
  readProgress,
  submitEvaluation,
  type Answers,
} from './quiz';

const m1 = findModuleById('module1')!;
const learner = 'Aïcha Mabiala';
const day1 = new Date(2026, 2, 5, 10, 0, 0, 1234);
const day2 = new Date(2026, 3, 9, 10, 0, 0, 9876);

/** Answers with the first `correct` questions right and the others wrong. */
function answers(correct: number, module = m1): Answers {
  const result: Record<string, number> = {};
  questionsFor(module).forEach((q, i) => {
    result[q.id] = i < correct ? q.correcte : (q.correcte + 1) % q.options.length;
  });
  return result;
}

describe('questions', () => {
  it('are built from each module with the correct option at its fixed place', () => {
    for (const module of MODULES) {
      const qs = questionsFor(module);
      expect(qs.map((q) => q.id)).toEqual(['q1', 'q2', 'q3', 'q4', 'q5']);
      expect(qs.map((q) => q.correcte)).toEqual([0, 1, 1, 0, 1]);
      expect(qs[0]!.options[0]).toBe(module.objetCentral);
      expect(qs[2]!.options[1]).toBe(module.documents[0]!.nom);
    }
    // The first mandatory field of the ticket form.
    expect(questionsFor(m1)[1]!.options[1]).toBe('N° ticket');
  });

  it('fall back to the module-named A4 document and the first field', () => {
    const bare = { ...m1, documents: [], champs: [{ ...m1.champs[2]!, obligatoire: undefined }] };
    const qs = questionsFor(bare as unknown as typeof m1);
    expect(qs[2]!.options[1]).toBe(`Document ${m1.nom} A4`);
    expect(qs[1]!.options[1]).toBe(m1.champs[2]!.libelle);
  });
});

describe('grading', () => {
  it.each([
    [0, 0, 'en_cours'],
    [1, 4, 'en_cours'],
    [2, 8, 'en_cours'],
    [3, 12, 'en_cours'],
    [4, 16, 'reussi'],
    [5, 20, 'reussi'],
  ] as const)('%i correct answers score %i/20 (%s)', (correct, score, etat) => {
    const g = gradeEvaluation(m1, answers(correct), undefined, learner, day1);
    if (!g.ok) throw new Error('refused');
    expect(g.score).toBe(score);
    expect(g.correct).toBe(correct);
    expect(g.row).toMatchObject({
      id: `${learner}::module1`,
      apprenant_id: learner,
      module_id: 'module1',
      note: score,
      etat,
      reference: 'CERT-MRV-MODULE1-1234',
    });
    if (score >= 14) {
      expect(g.row).toMatchObject({ date_reussite: '05/03/2026', date_delivrance: '05/03/2026' });
      expect(g.message).toBe(
        `Évaluation réussie pour « ${m1.nom} » : ${score}/20 (${correct}/5 bonnes réponses). Certificat officiel débloqué !`,
      );
    } else {
      expect(g.row).not.toHaveProperty('date_reussite');
      expect(g.row).not.toHaveProperty('date_delivrance');
      expect(g.message).toBe(
        `Note obtenue : ${score}/20 (${correct}/5). Le seuil requis est de 14/20 — relisez le guide et réessayez.`,
      );
    }
  });

  it('keeps the best score, the first dates and the first reference', () => {
    const stored = {
      note: 20,
      date_reussite: '05/03/2026',
      date_delivrance: '06/03/2026',
      reference: 'CERT-MRV-MODULE1-1234',
    };
    const g = gradeEvaluation(m1, answers(3), stored, learner, day2);
    if (!g.ok) throw new Error('refused');
    expect(g.score).toBe(12);
    expect(g.message.startsWith('Note obtenue : 12/20 (3/5)')).toBe(true);
    expect(g.row).toMatchObject({ ...stored, etat: 'reussi' });
  });

  it('sets the dates when a later attempt reaches the pass mark', () => {
    const stored = { note: 8, reference: 'CERT-MRV-MODULE1-1234' };
    const g = gradeEvaluation(m1, answers(4), stored, learner, day2);
    if (!g.ok) throw new Error('refused');
    expect(g.row).toMatchObject({
      note: 16,
      etat: 'reussi',
      reference: 'CERT-MRV-MODULE1-1234',
      date_reussite: '09/04/2026',
      date_delivrance: '09/04/2026',
    });
  });

  it('counts q1 and q4 right and the rest wrong as 8/20', () => {
    const qs = questionsFor(m1);
    const chosen: Record<string, number> = {};
    for (const q of qs) chosen[q.id] = ['q1', 'q4'].includes(q.id) ? q.correcte : 2;
    const g = gradeEvaluation(m1, chosen, undefined, learner, day1);
    expect(g.ok && g.message.startsWith('Note obtenue : 8/20 (2/5)')).toBe(true);
  });
});

describe('references', () => {
  it.each([
    [1_700_000_001_234, 'module1', 'CERT-MRV-MODULE1-1234', 'DIPL-MRV-1234'],
    [1_700_000_000_007, 'module5', 'CERT-MRV-MODULE5-0007', 'DIPL-MRV-0007'],
  ])('at %i the references end with its last four digits', (ms, id, cert, dipl) => {
    expect(certificateReference(id, ms)).toBe(cert);
    expect(diplomaReference(ms)).toBe(dipl);
  });
});

describe('stored progress', () => {
  let db: KavoriDatabase;
  let n = 0;
  beforeEach(async () => {
    n += 1;
    db = await openDatabase(`training-test-${n}`);
  });
  afterEach(() => db.close());

  it('refuses an incomplete evaluation and stores nothing', async () => {
    const partial: Record<string, number | undefined> = { ...answers(5) };
    partial['q3'] = undefined;
    const g = await submitEvaluation(db, m1, partial, learner, day1);
    expect(g).toEqual({ ok: false, message: INCOMPLETE_MESSAGE });
    expect(await db.getAll('formation')).toEqual([]);
  });

  it('replaces the row at each attempt and reads it back per learner', async () => {
    await submitEvaluation(db, m1, answers(2), learner, day1);
    await submitEvaluation(db, m1, answers(5), learner, day2);
    await submitEvaluation(db, m1, answers(1), learner, new Date(2026, 4, 1));
    await submitEvaluation(db, findModuleById('module2')!, answers(4), 'Autre', day1);
    expect(await readProgress(db, learner)).toEqual({
      module1: {
        note: 20,
        reference: 'CERT-MRV-MODULE1-1234',
        date_reussite: '09/04/2026',
        date_delivrance: '09/04/2026',
      },
    });
    expect((await db.get('formation', `${learner}::module1`))?.['etat']).toBe('reussi');
  });

  // Rows this screen could not have written are ignored: never "400/20", never a certificate
  // without reference.
  it.each([
    ['a note of 400', { note: 400 }, undefined],
    ['a note in text', { note: '16' }, undefined],
    ['a negative note', { note: -4 }, undefined],
    ['no reference', { reference: undefined }, undefined],
    ['a blank reference', { reference: '  ' }, undefined],
    [
      'a date that is no text',
      { date_reussite: 12 },
      { note: 16, reference: 'CERT-MRV-MODULE3-0001' },
    ],
    [
      'a row as written',
      {},
      { note: 16, reference: 'CERT-MRV-MODULE3-0001', date_reussite: '09/04/2026' },
    ],
  ] as const)('reads a row with %s as %o', async (_case, change, read) => {
    await db.put('formation', {
      id: `${learner}::module3`,
      apprenant_id: learner,
      module_id: 'module3',
      note: 16,
      date_reussite: '09/04/2026',
      reference: 'CERT-MRV-MODULE3-0001',
      ...change,
    });
    await db.put('formation', { id: 'x', apprenant_id: learner, module_id: 4, note: 20 });
    expect(await readProgress(db, learner)).toEqual(read ? { module3: read } : {});
  });

  it('grades afresh, with a reference of its own, over a row that fails the check', async () => {
    await db.put('formation', {
      id: `${learner}::module1`,
      apprenant_id: learner,
      module_id: 'module1',
      note: 400,
    });
    const g = await submitEvaluation(db, m1, answers(2), learner, day1);
    expect(g.ok && g.row).toMatchObject({ note: 8, reference: 'CERT-MRV-MODULE1-1234' });
  });

  it('counts the training records of each module', async () => {
    await saveRecord(db, 'entrees_parking', { immatriculation: 'A' }, 'proprietaire', true);
    await saveRecord(db, 'entrees_parking', { immatriculation: 'B' }, 'proprietaire', true);
    await saveRecord(db, 'entrees_parking', { immatriculation: 'C' }, 'proprietaire', false);
    const counts = await countTrainingRecords(db);
    expect(counts).toEqual({ module1: 2, module2: 0, module3: 0, module4: 0, module5: 0 });
  });
});
