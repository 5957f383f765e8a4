import { describe, expect, it } from 'vitest';
import { defaultStructure } from '../core/organisation';
import type { DocumentDescription } from './description';
import { safeImage, structureImages } from './images';
import { buildPrintPage, escapeHtml, paginate } from './print-page';

const PNG =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
const JPEG =
  'data:image/jpeg;base64,/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAgGBgcGBQgHBwcJCQgKDBQNDAsLDBkSEw8U';
const WEBP = 'data:image/webp;base64,UklGRiIAAABXRUJQVlA4IBYAAAAwAQCdASoBAAEADsD+JaQAA3AAAAAA';

function description(over: Partial<DocumentDescription> = {}): DocumentDescription {
  return {
    titre: 'État <script>',
    dateDocument: '05/03/2026',
    structure: { ...defaultStructure(), nomOrganisme: 'Parc "Nord" & <b>Fils</b>' },
    entetes: ['N°', 'Montant'],
    lignes: [
      ['<img src=x onerror=alert(1)>', '1 500 FCFA'],
      ['2', '0 FCFA'],
    ],
    ligneTotaux: ['TOTAL (2)', '1 500 FCFA'],
    alignements: ['left', 'right'],
    signable: true,
    orientation: 'landscape',
    ...over,
  };
}

describe('escapeHtml', () => {
  it.each([
    ['a & b', 'a &amp; b'],
    ['<tag attr="x">', '&lt;tag attr=&quot;x&quot;&gt;'],
    [undefined, ''],
    [12, '12'],
  ])('%j', (text, html) => {
    expect(escapeHtml(text)).toBe(html);
  });
});

describe('safeImage', () => {
  it.each([
    ['PNG', PNG, 'image/png'],
    ['JPEG', JPEG, 'image/jpeg'],
    ['WebP', WEBP, 'image/webp'],
    ['SVG', 'data:image/svg+xml;base64,PHN2ZyBvbmxvYWQ9YWxlcnQoMSk+PC9zdmc+', undefined],
    ['remote address', 'https://example.invalid/logo.png', undefined],
    ['quote breaking out', 'data:image/png;base64,iVBORw0KGgo" onerror="alert(1)', undefined],
    ['PNG label on JPEG bytes', JPEG.replace('image/jpeg', 'image/png'), undefined],
    ['not base64 text', 'data:image/png;base64,%%%%%%%%%%%%%%%%%%%%', undefined],
    ['not a text', 42, undefined],
  ])('%s', (_label, value, kind) => {
    expect(safeImage(value)?.kind).toBe(kind);
  });

  it('shows each picture only when its switch is on', () => {
    const images = structureImages({
      afficherLogo: true,
      logoDataUrl: PNG,
      apposerSignature: false,
      signatureDataUrl: PNG,
      apposerCachet: true,
      cachetDataUrl: 'javascript:alert(1)',
    });
    expect(Object.keys(images)).toEqual(['logo']);
  });
});

describe('buildPrintPage', () => {
  it('escapes every inserted text', () => {
    const html = buildPrintPage(description());
    expect(html).toContain('<title>État &lt;script&gt;</title>');
    expect(html).toContain('Parc &quot;Nord&quot; &amp; &lt;b&gt;Fils&lt;/b&gt;');
    expect(html).toContain('&lt;img src=x onerror=alert(1)&gt;');
    expect(html).not.toContain('<img src=x');
    expect(html).not.toContain('<b>');
  });

  it('inserts only acceptable pictures', () => {
    const withGood = buildPrintPage(
      description({ structure: { ...defaultStructure(), afficherLogo: true, logoDataUrl: PNG } }),
    );
    expect(withGood).toContain(`<img src="${PNG}" alt="Logo"`);
    const crafted = '" onload="alert(1)';
    const withBad = buildPrintPage(
      description({
        structure: {
          ...defaultStructure(),
          afficherLogo: true,
          logoDataUrl: crafted,
          apposerCachet: true,
          cachetDataUrl: 'data:image/svg+xml,<svg onload=alert(1)>',
        },
      }),
    );
    expect(withBad).not.toContain('<img');
    expect(withBad).toContain('Signature et cachet');
  });

  it('page setup, totals row and alignment follow the description', () => {
    const html = buildPrintPage(description());
    expect(html).toContain('@page{size:A4 landscape;margin:10mm}');
    expect(html).toContain('<html lang="fr">');
    expect(html).toContain(
      '<tr class="tot"><td style="text-align:left;vertical-align:middle;padding:10px 12px"><strong>TOTAL (2)</strong></td>',
    );
    expect(html).toContain(
      '<td style="text-align:right;vertical-align:middle;padding:10px 12px">1 500 FCFA</td>',
    );
    expect(buildPrintPage(description({ orientation: undefined }))).toContain(
      '@page{size:A4 portrait;margin:12mm}',
    );
  });

  it('numbers every page with the real count; header first, totals and signature last', () => {
    const html = buildPrintPage(
      description({
        lignes: [
          ['1', 'a'],
          ['2', 'b'],
          ['3', 'c'],
        ],
      }),
      [[0], [1], [2]],
    );
    const sections = html.split('<section class="page">').slice(1);
    expect(sections).toHaveLength(3);
    sections.forEach((section, i) => {
      expect(section).toContain(`A4 Paysage · Page ${i + 1} / 3`);
      expect(section).toContain('<thead>');
      expect(section.includes('class="hdr"')).toBe(i === 0);
      expect(section.includes('class="tot"')).toBe(i === 2);
      expect(section.includes('class="sign"')).toBe(i === 2);
    });
    expect(buildPrintPage(description())).toContain('A4 Paysage · Page 1 / 1');
  });
});

describe('paginate', () => {
  const base = { pageHeight: 100, firstTop: 30, otherTop: 10, footer: 10, tail: 0 };
  it.each([
    ['no rows: one page', { rowHeights: [] }, [[]]],
    ['everything fits', { rowHeights: [20, 20, 20] }, [[0, 1, 2]]],
    [
      'breaks when full',
      { rowHeights: [20, 20, 20, 20, 20] },
      [
        [0, 1, 2],
        [3, 4],
      ],
    ],
    ['a too tall row still gets its page', { rowHeights: [200, 10] }, [[0], [1]]],
    [
      'the tail takes trailing rows to a new page',
      { rowHeights: [20, 20, 20], tail: 15 },
      [[0, 1], [2]],
    ],
    ['the tail alone on a last page', { rowHeights: [55], tail: 20 }, [[0], []]],
  ])('%s', (_label, over, pages) => {
    expect(paginate({ ...base, ...over })).toEqual(pages);
  });
});
