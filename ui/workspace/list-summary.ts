// What the workspace shows about its displayed list: indicators, status badges, display names,
// the count line and column totals.
import type { ModuleDefinition, RecordValues } from '../core/catalogue';
import { text as textOf } from '../platform/text';

export interface IndicatorValue {
  libelle: string;
  value: number;
  estMontant: boolean;
}

/** Samples are left out as soon as the displayed list holds one real record. */
function indicatorRecords<T extends RecordValues>(displayed: readonly T[]): readonly T[] {
  const real = displayed.filter((r) => r['est_exemple'] !== true);
  return real.length > 0 ? real : displayed;
}

export function indicatorValues(
  module: ModuleDefinition,
  displayed: readonly RecordValues[],
): IndicatorValue[] {
  const records = indicatorRecords(displayed);
  return module.indicateurs.map((indicator) => ({
    libelle: indicator.libelle,
    value: indicator.formule(records),
    estMontant: indicator.estMontant === true,
  }));
}

/**
 * The indicators of a long list, added up part by part: every indicator formula of the catalogue
 * is a sum or a count, so its value over a list is the sum of its values over the list's parts.
 * Real records and samples are tallied apart, so that the samples count only when the list holds
 * no real record, as in `indicatorValues`.
 */
export class IndicatorTally {
  private readonly real: number[];
  private readonly samples: number[];
  private realCount = 0;
  private done = 0;

  constructor(
    private readonly module: ModuleDefinition,
    private readonly displayed: readonly RecordValues[],
  ) {
    this.real = module.indicateurs.map(() => 0);
    this.samples = module.indicateurs.map(() => 0);
  }

  get finished(): boolean {
    return this.done >= this.displayed.length;
  }

  /** Adds the next `size` records; true when the whole list has been added. */
  addNext(size: number): boolean {
    const part = this.displayed.slice(this.done, this.done + size);
    this.done += part.length;
    const real = part.filter((r) => r['est_exemple'] !== true);
    const samples =
      real.length === part.length ? [] : part.filter((r) => r['est_exemple'] === true);
    this.realCount += real.length;
    this.module.indicateurs.forEach((indicator, i) => {
      if (real.length > 0) this.real[i]! += indicator.formule(real);
      if (samples.length > 0) this.samples[i]! += indicator.formule(samples);
    });
    return this.finished;
  }

  values(): IndicatorValue[] {
    const totals = this.realCount > 0 ? this.real : this.samples;
    return this.module.indicateurs.map((indicator, i) => ({
      libelle: indicator.libelle,
      value: totals[i]!,
      estMontant: indicator.estMontant === true,
    }));
  }
}

export type BadgeColour = 'vert' | 'orange' | 'rouge' | 'gris' | 'bleu';

/**
 * Red words are looked for first: "Impayé / Incident" contains "pay" and must not read as paid.
 */
export function badgeColour(status: unknown): BadgeColour {
  const text = textOf(status).toLowerCase();
  const has = (...words: string[]) => words.some((w) => text.includes(w));
  if (has('annul', 'rejet', 'retard', 'suspend', 'impay', 'incident')) return 'rouge';
  if (has('pay', 'valid', 'term', 'actif', 'service', 'confirm')) return 'vert';
  if (has('attent', 'cours', 'bas', 'planif', 'garage', 'suivi')) return 'orange';
  if (has('archiv')) return 'gris';
  return 'bleu';
}

const NAME_KEYS = [
  'numero_evenement',
  'numero_contrat',
  'immatriculation',
  'nom_complet',
  'designation',
  'libelle',
  'numero_dossier',
  'code_client',
  'code_produit',
  'reference_article',
  'numero',
];

export function displayName(record: RecordValues): string {
  for (const key of NAME_KEYS) {
    const value = textOf(record[key]).trim();
    if (value) return value;
  }
  for (const key of Object.keys(record)) {
    if (!/^(?:numero|reference|code)/.test(key)) continue;
    const value = textOf(record[key]).trim();
    if (value) return value;
  }
  return textOf(record['id']);
}

/** Header line: "<n> élément(s)", " (exemples)" when only samples are shown, " · Lecture seule". */
export function countLine(displayed: readonly RecordValues[], canWrite: boolean): string {
  const n = displayed.length;
  let text = `${n} ${n > 1 ? 'éléments' : 'élément'}`;
  if (n > 0 && displayed.every((r) => r['est_exemple'] === true)) text += ' (exemples)';
  if (!canWrite) text += ' · Lecture seule';
  return text;
}

/** Sum of each amount column over the displayed list, to hundredths; non-numbers ignored. */
export function columnTotals(
  displayed: readonly RecordValues[],
  keys: readonly string[],
): Record<string, number> {
  const totals: Record<string, number> = {};
  for (const key of keys) {
    let sum = 0;
    for (const record of displayed) {
      const value = record[key];
      const n =
        typeof value === 'number'
          ? value
          : typeof value === 'string' && value.trim() !== ''
            ? Number(value)
            : NaN;
      if (Number.isFinite(n)) sum += n;
    }
    totals[key] = Math.round(sum * 100) / 100;
  }
  return totals;
}
