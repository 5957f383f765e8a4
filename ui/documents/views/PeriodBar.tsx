import { useRef } from 'preact/hooks';
import { useDateMask } from '../../components/use-date-mask';
import type { Period } from '../period';

export interface PeriodBarProps {
  /** The register's date field the period applies to ("Date entrée"). */
  label: string;
  period: Period;
  /** One side of the period was typed. */
  onChange: (side: keyof Period, text: string) => void;
  /** Records in the period, and in the displayed list. */
  count: number;
  total: number;
  /** What is wrong with the typed period, once it can be told. */
  error: string | null;
}

function PeriodDate(props: {
  name: 'Du' | 'Au';
  value: string;
  invalid: boolean;
  onChange: (text: string) => void;
}) {
  const input = useRef<HTMLInputElement>(null);
  const onInput = useDateMask(input, (edit) => props.onChange(edit.text));
  return (
    <label>
      {props.name}
      <input
        ref={input}
        type="text"
        inputMode="numeric"
        maxLength={10}
        autoComplete="off"
        placeholder="JJ/MM/AAAA"
        aria-invalid={props.invalid ? 'true' : 'false'}
        data-testid={`apercu-periode-${props.name.toLowerCase()}`}
        value={props.value}
        onInput={onInput}
      />
    </label>
  );
}

const rows = (n: number) => `${n.toLocaleString('fr-FR')} ligne${n > 1 ? 's' : ''}`;

/** "Période (Date entrée) : Du … Au …" of a list report, with the rows it keeps. */
export function PeriodBar(props: PeriodBarProps) {
  const { period, onChange } = props;
  return (
    <div class="kavori-apercu-periode" role="group" aria-label={`Période (${props.label})`}>
      <span class="kavori-apercu-periode-nom">Période ({props.label})</span>
      <PeriodDate
        name="Du"
        value={period.du}
        invalid={props.error !== null}
        onChange={(du) => onChange('du', du)}
      />
      <PeriodDate
        name="Au"
        value={period.au}
        invalid={props.error !== null}
        onChange={(au) => onChange('au', au)}
      />
      <span data-testid="apercu-periode-compte">
        {rows(props.count)} sur {props.total.toLocaleString('fr-FR')}
      </span>
      {props.error && (
        <span class="kavori-apercu-periode-erreur" role="alert">
          {props.error}
        </span>
      )}
    </div>
  );
}
