import { readFileSync, writeFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { MODULES, compute } from './catalogue';
import { checkRecord, recordRules } from './record-check';

// The cases the LAN server's check answers too (lan_server/tests/received_changes_test.cpp), with the
// rules the server is handed. After a change of the catalogue, write them again with
// KAVORI_WRITE_RULES=1 npm test -- core/record-check.
const FIXTURE = new URL('../../lan_server/tests/data/received_records.json', import.meta.url);

interface Case {
  nom: string;
  table: string;
  record: Record<string, unknown>;
  gonfler?: { membre: string; longueur: number };
  erreur?: string;
  attendu?: Record<string, unknown>;
}

const fixture = JSON.parse(readFileSync(FIXTURE, 'utf8')) as { regles: unknown; cas: Case[] };
const rules = JSON.parse(JSON.stringify(recordRules())) as unknown;
if (process.env['KAVORI_WRITE_RULES'] === '1') {
  fixture.regles = rules;
  writeFileSync(FIXTURE, `${JSON.stringify(fixture, null, 1)}\n`);
}

function caseRecord(c: Case) {
  const record = { ...c.record };
  if (c.gonfler) record[c.gonfler.membre] = 'x'.repeat(c.gonfler.longueur);
  return record;
}

describe('checkRecord', () => {
  it('is handed to the server as the catalogue says', () => {
    expect(fixture.regles).toEqual(rules);
  });

  it.each(fixture.cas.map((c) => [c.nom, c] as const))('%s', (_name, c) => {
    const sent = caseRecord(c);
    const checked = checkRecord(c.table, sent);
    if (c.erreur !== undefined) {
      expect(checked).toMatchObject({ ok: false, message: c.erreur });
      return;
    }
    expect(checked.ok).toBe(true);
    if (!checked.ok) return;
    expect(checked.record).toMatchObject(c.attendu ?? {});
    // Nothing else than numbers read and computed fields is changed.
    for (const key of Object.keys(sent)) {
      const field = MODULES.find((m) => m.table === c.table)!.champs.find((f) => f.cle === key);
      if (field?.type === 'calcule' || (typeof sent[key] === 'string' && field?.type === 'entier'))
        continue;
      expect(checked.record[key]).toEqual(sent[key]);
    }
  });

  it("accepts every register's samples, their totals as the catalogue computes them", () => {
    for (const module of MODULES) {
      module.exemples.forEach((sample, i) => {
        const checked = checkRecord(module.table, { id: `exemple-${i}`, ...sample });
        expect(checked).toEqual({
          ok: true,
          record: compute(module, { id: `exemple-${i}`, ...sample }),
        });
      });
    }
  });

  it('refuses a table outside the registers and a record that is not an object', () => {
    expect(checkRecord('comptes', { id: 'a' })).toMatchObject({
      ok: false,
      message: 'Table inconnue : « comptes ».',
    });
    expect(checkRecord('toString', { id: 'a' })).toMatchObject({ ok: false });
    expect(checkRecord('entrees_parking', [])).toMatchObject({
      ok: false,
      message: 'Enregistrement manquant.',
    });
  });
});
