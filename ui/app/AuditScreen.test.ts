import { describe, expect, it } from 'vitest';
import { verificationMessage, verificationProgressText } from './AuditScreen';

describe('audit screen texts', () => {
  it.each([
    [{ etape: 'lecture', done: 0, total: 50_002 }, 'Lecture du journal : 0 / 50\u202f002 entrées'],
    [
      { etape: 'controle', done: 12_000, total: 50_002 },
      'Contrôle des empreintes : 12\u202f000 / 50\u202f002 entrées',
    ],
  ] as const)('describes %o', (progress, text) => {
    expect(verificationProgressText(progress)).toBe(text);
  });

  it('gives the result of a verification', () => {
    expect(verificationMessage({ intact: true, total: 100 })).toBe(
      'Chaîne SHA-256 intacte (100 entrées).',
    );
    expect(verificationMessage({ intact: false, total: 100, anomalieIndex: 5 })).toBe(
      "Anomalie détectée à l'index 5.",
    );
  });
});
