// Real PDFs read back with poppler: page size and orientation, texts, fonts, page breaks.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { findModuleById } from '../core/catalogue';
import { defaultStructure } from '../core/organisation';
import { blankFormDescription, buildDescription, type DocumentDescription } from './description';
import { defaultLayout, type Orientation } from './preferences';
import { renderDescriptionHere } from './renderer';

const folder = mkdtempSync(join(tmpdir(), 'kavori-pdf-'));
const m1 = findModuleById('module1')!;
const structure = { ...defaultStructure(), nomOrganisme: 'Parc Gardé du Plateau' };
const now = new Date(2026, 2, 5);

const tickets = (count: number) =>
  Array.from({ length: count }, (_, i) => ({
    id: `id-${i}`,
    numero_ticket: `ENT-2026-${String(i + 1).padStart(4, '0')}`,
    date_entree: '05/03/2026',
    immatriculation: `AB-${100 + i}-CD`,
    type_vehicule: 'Voiture tourisme',
    zone_place: 'Zone A — Commerçants',
    montant_total: 1500,
  }));

async function pdfFile(name: string, description: DocumentDescription): Promise<string> {
  const path = join(folder, `${name}.pdf`);
  writeFileSync(path, Buffer.from(await renderDescriptionHere(description), 'base64'));
  return path;
}

const run = (tool: string, ...args: string[]) => execFileSync(tool, args, { encoding: 'utf8' });
const pageText = (path: string, page: number) =>
  run('pdftotext', '-layout', '-f', String(page), '-l', String(page), path, '-');

// Loading the renderer and its fonts takes seconds on a busy machine.
describe('PDF documents read back', { timeout: 60_000 }, () => {
  it.each([
    ['portrait', 'Page size:       595.28 x 841.89 pts (A4)'],
    ['landscape', 'Page size:       841.89 x 595.28 pts (A4)'],
  ] as const)(
    'a %s record sheet is one A4 page with its title in upper case',
    async (orientation, size) => {
      const d = buildDescription({
        module: m1,
        records: tickets(1),
        titre: m1.objetCentral,
        orientation,
        kind: 'fiche',
        structure,
        layout: defaultLayout(),
        now,
      });
      const path = await pdfFile(`fiche-${orientation}`, d);
      const info = run('pdfinfo', path);
      expect(info).toContain(size);
      expect(info).toMatch(/Pages:\s+1\n/);
      const text = pageText(path, 1);
      expect(text).toContain('TICKET STATIONNEMENT');
      expect(text).toContain('Réf. : ENT-2026-0001');
      expect(text).toContain('Fait à Brazzaville, le 05/03/2026');
      expect(text).toContain(
        orientation === 'portrait' ? 'A4 Portrait · Page 1 sur 1' : 'A4 Paysage · Page 1 sur 1',
      );
    },
  );

  // One long word in every column, and a 400-character one: every column stays on the page and
  // every word inside it (pdftotext's word boxes against the page's width less its margin).
  it.each(['portrait', 'landscape'] as const)(
    'a %s list with long words keeps every column and every word inside the page',
    async (orientation) => {
      const keys = m1.champs.map((f) => f.cle);
      const long = (i: number) => `${'ABCDEFGHIJKLMNOPQRSTUVWXYZ'[i % 26]!.repeat(38)}@exemple.cg`;
      const records = [
        { id: 'a', ...Object.fromEntries(keys.map((key, i) => [key, long(i)])) },
        { id: 'b', numero_ticket: 'ENT-2', conducteur: 'W'.repeat(400), montant_total: 1500 },
      ];
      const d = buildDescription({
        module: m1,
        records,
        titre: `État — ${m1.nom}`,
        orientation,
        kind: 'liste',
        structure,
        layout: defaultLayout(),
        now,
      });
      const path = await pdfFile(`mots-longs-${orientation}`, d);
      const page = orientation === 'portrait' ? 595.28 : 841.89;
      const words = [
        ...run('pdftotext', '-bbox', path, '-').matchAll(
          /<word xMin="([\d.]+)" yMin="[\d.]+" xMax="([\d.]+)" yMax="[\d.]+">([^<]*)<\/word>/g,
        ),
      ].map((m) => ({ xMin: Number(m[1]), xMax: Number(m[2]), text: m[3]! }));
      expect(words.length).toBeGreaterThan(50);
      for (const word of words) {
        expect(word.xMin, word.text).toBeGreaterThanOrEqual(28 - 0.5);
        expect(word.xMax, word.text).toBeLessThanOrEqual(page - 28 + 0.5);
      }
      const text = run('pdftotext', '-layout', path, '-');
      // A heading may wrap inside its word in a narrow column: its start is on the page.
      for (const heading of d.entetes) expect(text, heading).toContain(heading.slice(0, 4));
    },
  );

  it('a two-page list repeats its heading, closes with the totals and counts its pages; Roboto is embedded', async () => {
    const d = buildDescription({
      module: m1,
      records: tickets(40),
      titre: `État — ${m1.nom}`,
      orientation: 'portrait',
      kind: 'liste',
      structure,
      layout: defaultLayout(),
      now,
    });
    const path = await pdfFile('liste-2-pages', d);
    expect(run('pdfinfo', path)).toMatch(/Pages:\s+2\n/);
    const first = pageText(path, 1);
    const second = pageText(path, 2);
    expect(first).toContain('ÉTAT — ');
    expect(first).toContain('A4 Portrait · Page 1 sur 2');
    expect(second).toContain('A4 Portrait · Page 2 sur 2');
    for (const page of [first, second])
      expect(page).toMatch(/N° ticket\s+Date entrée\s+Immatriculation/);
    expect(second).toContain('ENT-2026-0040');
    expect(second).not.toContain('ÉTAT — ');
    expect(second).toMatch(/TOTAL \(40\)\s+60\s000 FCFA/);
    const fonts = run('pdffonts', path);
    expect(fonts).toMatch(/Roboto-Regular\s.*yes/);
    expect(fonts).toMatch(/Roboto-Medium\s.*yes/);
  });

  it.each(['portrait', 'landscape'] as Orientation[])(
    'a %s blank form has its numbered rows and no signature',
    async (orientation) => {
      const path = await pdfFile(
        `vierge-${orientation}`,
        blankFormDescription({ module: m1, structure, orientation, now }),
      );
      const text = pageText(path, 1);
      expect(text).toContain('FICHE DE SAISIE VIERGE — ');
      expect(text).toMatch(/Repère\s+N° ticket/);
      expect(text).toMatch(orientation === 'portrait' ? /\n\s*12\s+\[ ?\]/ : /\n\s*10\s+\[ ?\]/);
      expect(text).not.toContain('Signature et cachet');
    },
  );

  it('embeds the logo and signature pictures; a WebP stamp is left out instead of failing', async () => {
    const png =
      'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
    const webp = 'data:image/webp;base64,UklGRiIAAABXRUJQVlA4IBYAAAAwAQCdASoBAAEADsD+JaQAA3AAAAAA';
    const pictured = {
      ...structure,
      afficherLogo: true,
      logoDataUrl: png,
      apposerSignature: true,
      signatureDataUrl: png,
      apposerCachet: true,
      cachetDataUrl: webp,
      signataireNom: 'A. Mbemba',
    };
    const d = buildDescription({
      module: m1,
      records: tickets(1),
      titre: m1.objetCentral,
      orientation: 'portrait',
      kind: 'fiche',
      structure: pictured,
      layout: defaultLayout(),
      now,
    });
    const path = await pdfFile('images', d);
    const images = run('pdfimages', '-list', path)
      .trim()
      .split('\n')
      .slice(2)
      .filter((line) => line.trim().split(/\s+/)[2] === 'image');
    expect(images).toHaveLength(2);
    const text = pageText(path, 1);
    expect(text).toContain('Signature importée');
    expect(text).toContain('A. Mbemba');
    expect(text).not.toContain('Signature et cachet');
  });
});
