// Titles: their texts by kind, and real PDFs read back with poppler.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { ISSUER, supportDisplay } from './issuer';
import { footerText, renderTitlePdf, titleTexts, type TitleRequest } from './titles';

const folder = mkdtempSync(join(tmpdir(), 'kavori-titre-'));
const run = (tool: string, ...args: string[]) => execFileSync(tool, args, { encoding: 'utf8' });

const certificate: TitleRequest = {
  typeTitre: 'certificat',
  apprenant: 'Élodie Ngoma-Bâ',
  moduleNom: 'Abonnements mensuels résidents et commerçants',
  note: 16,
  dateReussite: '05/03/2026',
  dateDelivrance: '05/03/2026',
  reference: 'CERT-MRV-MODULE2-4821',
};
const diploma: TitleRequest = {
  typeTitre: 'diplome',
  apprenant: 'Élodie Ngoma-Bâ',
  dateReussite: '09/04/2026',
  dateDelivrance: '09/04/2026',
  reference: 'DIPL-MRV-0042',
};

describe('title texts', () => {
  it('differ by kind', () => {
    const c = titleTexts(certificate);
    expect(c.titre).toBe('CERTIFICAT OFFICIEL DE RÉUSSITE DE MODULE');
    expect(c.corpsPdf.endsWith('avec la note vérifiée de 16/20 (seuil requis : 14/20).')).toBe(
      true,
    );
    expect(c.nomFichier).toBe('Certificat-KAVORI-CERT-MRV-MODULE2-4821.pdf');
    expect(c.ligne2).toEqual([
      'Module validé',
      'Abonnements mensuels résidents et commerçants — Note 16/20',
    ]);
    const d = titleTexts(diploma);
    expect(d.titre).toBe('DIPLÔME OFFICIEL KAVORI DE FIN DE FORMATION');
    expect(d.corpsDialogue).toBe(
      "KAVORI certifie que Élodie Ngoma-Bâ a réussi l'intégralité des 5 modules de formation à l'utilisation de KAVORI Morvane Pro.",
    );
    expect(d.nomFichier).toBe('Diplome-KAVORI-DIPL-MRV-0042.pdf');
  });

  it('leave the support number out when the build gives none', () => {
    expect(footerText({ ...ISSUER, support: '' })).toBe(`KAVORI — ${ISSUER.slogan}`);
    expect(footerText({ ...ISSUER, support: '+242 06 12' })).toBe(
      `KAVORI — ${ISSUER.slogan} · +242 06 12`,
    );
    expect(supportDisplay('242061234567')).toBe('+242 06 12 34 56 7');
    expect(supportDisplay('')).toBe('');
  });
});

describe('title PDFs read back', () => {
  it.each([
    ['certificat', certificate, 'CERTIFICAT OFFICIEL DE RÉUSSITE DE MODULE'],
    ['diplome', diploma, 'DIPLÔME OFFICIEL KAVORI DE FIN DE FORMATION'],
  ] as const)(
    'a %s is one A4 portrait page with its texts',
    async (name, request, title) => {
      const path = join(folder, titleTexts(request).nomFichier);
      writeFileSync(path, Buffer.from(await renderTitlePdf(request), 'base64'));
      const info = run('pdfinfo', path);
      expect(info).toContain('Page size:       595.28 x 841.89 pts (A4)');
      expect(info).toMatch(/Pages:\s+1\n/);
      const text = run('pdftotext', path, '-').replace(/\s+/g, ' ');
      expect(text).toContain(title);
      expect(text).toContain('Décerné à Élodie Ngoma-Bâ');
      expect(text).toContain(`Réf. : ${request.reference}`);
      expect(text).toContain(`Fait à Brazzaville, le ${request.dateDelivrance}`);
      expect(text).toContain('POUR KAVORI Le Manager');
      expect(text).toContain(`Réf. ${request.reference} · Page 1 / 1`);
      if (name === 'certificat') expect(text).toContain('(seuil requis : 14/20)');
      // Three pictures: logo, signature and stamp.
      const images = run('pdfimages', '-list', path).trim().split('\n').slice(2);
      expect(images.length).toBeGreaterThanOrEqual(3);
      run('pdftoppm', '-png', '-r', '60', '-singlefile', path, join(folder, name));
      // The first rendering loads the renderer and its fonts, slow on a loaded machine.
    },
    60_000,
  );
});
