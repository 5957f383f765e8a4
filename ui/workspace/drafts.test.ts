import { describe, expect, it } from 'vitest';
import { autoValue, type RecordValues } from '../core/catalogue';
import { mod } from '../test-support/module-samples';
import {
  draftDay,
  draftToRestore,
  proposedValues,
  readDraft,
  readDraftInfo,
  readEditDraft,
  writeDraft,
  writeDraftInfo,
  writeEditDraft,
  type DraftInfo,
  type EditDraft,
} from './drafts';
import { newFormValues } from './form-values';

describe('drafts', () => {
  it('drafts survive storage failures', () => {
    const broken = {
      getItem: () => {
        throw new Error('x');
      },
      setItem: () => {
        throw new Error('x');
      },
    } as unknown as Storage;
    expect(readDraft(broken, 'k')).toEqual({});
    expect(() => writeDraft(broken, 'k', { a: 1 })).not.toThrow();
    const store = new Map<string, string>();
    const memory = {
      getItem: (k: string) => store.get(k) ?? null,
      setItem: (k: string, v: string) => void store.set(k, v),
    } as unknown as Storage;
    writeDraft(memory, 'k', { a: 1 });
    expect(readDraft(memory, 'k')).toEqual({ a: 1 });
  });
});

describe('a kept draft coming back', () => {
  const module = mod('module1');
  const yesterday = new Date(2026, 11, 13, 18, 30, 12, 345);
  const today = new Date(2026, 11, 14, 8, 5, 7, 891);
  const proposedYesterday = proposedValues(module, yesterday);
  const fresh = newFormValues(module, {}, today);
  const info: DraftInfo = {
    at: yesterday.toISOString(),
    proposed: proposedYesterday,
  };
  const draft = (change: RecordValues): RecordValues => ({
    ...newFormValues(module, {}, yesterday),
    immatriculation: 'BZ-1313-CG',
    ...change,
  });

  it('proposes the generated number and the day of the form', () => {
    expect(proposedYesterday).toEqual({
      numero_ticket: autoValue(
        module.champs.find((f) => f.cle === 'numero_ticket')!,
        yesterday,
      ),
      date_entree: '13/12/2026',
    });
    expect(fresh['numero_ticket']).not.toBe(proposedYesterday['numero_ticket']);
  });

  const cases: [string, RecordValues, DraftInfo | null, RecordValues][] = [
    [
      'untouched number and date are proposed afresh, the plate stays',
      draft({}),
      info,
      {
        numero_ticket: fresh['numero_ticket'],
        date_entree: '14/12/2026',
        immatriculation: 'BZ-1313-CG',
      },
    ],
    [
      'a number typed over stays',
      draft({ numero_ticket: 'ENT-2026-0042' }),
      info,
      { numero_ticket: 'ENT-2026-0042', date_entree: '14/12/2026' },
    ],
    [
      'a date typed stays, even the day before',
      draft({ date_entree: '12/12/2026' }),
      info,
      { numero_ticket: fresh['numero_ticket'], date_entree: '12/12/2026' },
    ],
    [
      'a draft kept without its note is taken as typed',
      draft({}),
      null,
      { numero_ticket: proposedYesterday['numero_ticket'], date_entree: '13/12/2026' },
    ],
  ];
  it.each(cases)('%s', (_, kept, note, expected) => {
    const values = newFormValues(module, draftToRestore(kept, note), today);
    expect(values).toMatchObject(expected);
    // Choices the person made stay whatever the note says.
    expect(values['statut']).toBe(kept['statut']);
  });

  it('names the day the draft was written', () => {
    expect(draftDay(yesterday.toISOString())).toBe('13/12/2026');
    expect(draftDay('pas une date')).toBeNull();
  });
});

describe('kept notes and edits read back only when whole', () => {
  const memory = () => {
    const store = new Map<string, string>();
    return {
      store,
      storage: {
        getItem: (k: string) => store.get(k) ?? null,
        setItem: (k: string, v: string) => void store.set(k, v),
        removeItem: (k: string) => void store.delete(k),
      } as unknown as Storage,
    };
  };
  const edit = { id: 'ex-1', version: 3, values: { conducteur: 'M. Ayessa' }, at: '2026-12-14' };
  const cases: [string, unknown, EditDraft | null][] = [
    ['a whole edit', edit, edit],
    ['no id', { ...edit, id: '' }, null],
    ['version 0', { ...edit, version: 0 }, null],
    ['a version in text', { ...edit, version: '3' }, null],
    ['a fractional version', { ...edit, version: 2.5 }, null],
    ['values in a list', { ...edit, values: ['x'] }, null],
    ['no date', { ...edit, at: undefined }, null],
  ];
  it.each(cases)('%s', (_, stored, expected) => {
    const { store, storage } = memory();
    store.set('k', JSON.stringify(stored));
    expect(readEditDraft(storage, 'k')).toEqual(expected);
  });

  it('an edit and a note written are read back; unreadable text is nothing', () => {
    const { store, storage } = memory();
    writeEditDraft(storage, 'e', edit);
    expect(readEditDraft(storage, 'e')).toEqual(edit);
    const note: DraftInfo = { at: 'x', proposed: { a: '1' } };
    writeDraftInfo(storage, 'i', note);
    expect(readDraftInfo(storage, 'i')).toEqual(note);
    store.set('i', '{');
    expect(readDraftInfo(storage, 'i')).toBeNull();
    store.set('i', JSON.stringify({ at: 1, proposed: {} }));
    expect(readDraftInfo(storage, 'i')).toBeNull();
  });
});
