// The record form: every field drawn through the field input rules, laid out in proportional rows
// on wide screens and in half / full columns on phones.
import { useMemo, useRef, useState } from 'preact/hooks';
import type { FieldDefinition, ModuleDefinition, RecordValues } from '../catalogue';
import {
  convertNumericInput,
  formLayout,
  isNumericType,
  isTelephoneKey,
  moneyDisplay,
  numericDisplay,
  phoneColumns,
  presentField,
} from '../field-input';
import { DateField } from './DateField';
import { text } from '../text';

interface RecordFormProps {
  module: ModuleDefinition;
  values: RecordValues;
  errors: Record<string, string>;
  devise: string;
  phone: boolean;
  editing: boolean;
  showTrain: boolean;
  onField: (cle: string, value: unknown) => void;
  onCancel: () => void;
  onSave: () => void;
  onTrain: () => void;
}

function FieldBlock(props: {
  field: FieldDefinition;
  value: unknown;
  error?: string;
  devise: string;
  onField: (cle: string, value: unknown) => void;
}) {
  const { field, value, devise } = props;
  const p = presentField(field, devise);
  // Focus is tracked without a re-render, for the same reason as below.
  const focused = useRef(false);
  const [numberHint, setNumberHint] = useState<string | null>(null);
  const id = `f-${field.cle}`;
  const required = field.obligatoire === true;

  if (field.type === 'date') {
    return (
      <DateField
        cle={field.cle}
        label={p.label}
        tooltip={p.tooltip}
        hint={p.hint}
        required={required}
        value={text(value)}
        formError={props.error}
        onChange={(v) => props.onField(field.cle, v)}
      />
    );
  }

  let control;
  if (field.type === 'select' || field.type === 'statut') {
    control = (
      <select
        id={id}
        value={text(value)}
        onChange={(e) => props.onField(field.cle, e.currentTarget.value)}
      >
        <option value="">Sélectionner...</option>
        {(field.options ?? []).map((o) => (
          <option key={o} value={o}>
            {o}
          </option>
        ))}
      </select>
    );
  } else if (field.type === 'textarea') {
    control = (
      <textarea
        id={id}
        rows={3}
        placeholder={p.placeholder}
        value={text(value)}
        onInput={(e) => props.onField(field.cle, e.currentTarget.value)}
      />
    );
  } else if (field.type === 'calcule') {
    const shown =
      typeof value === 'number' && Number.isFinite(value)
        ? moneyDisplay(value, devise)
        : text(value);
    control = (
      <input id={id} class="kavori-calcule" type="text" readOnly value={shown} tabIndex={-1} />
    );
  } else if (isNumericType(field.type)) {
    control = (
      <input
        id={id}
        type="text"
        inputMode={field.type === 'decimal' ? 'decimal' : 'numeric'}
        placeholder={p.placeholder}
        autoComplete="off"
        value={numericDisplay(value, field.type, focused.current)}
        onFocus={() => {
          // The grouped text stays until the first keystroke: rewriting it on focus would undo the
          // selection that comes with focusing, and typed digits would join the old value.
          focused.current = true;
        }}
        onBlur={(e) => {
          focused.current = false;
          e.currentTarget.value = numericDisplay(value, field.type, false);
        }}
        onInput={(e) => {
          const converted = convertNumericInput(e.currentTarget.value, field.type);
          if (!converted.ok) {
            // The separator is refused: the input goes back to the stored value.
            e.currentTarget.value = numericDisplay(value, field.type, true);
            setNumberHint(converted.message);
            return;
          }
          setNumberHint(null);
          props.onField(field.cle, converted.value);
        }}
      />
    );
  } else {
    const telephone = isTelephoneKey(field.cle);
    control = (
      <input
        id={id}
        type={telephone ? 'tel' : 'text'}
        inputMode={telephone ? 'tel' : undefined}
        placeholder={p.placeholder}
        value={text(value)}
        onInput={(e) => props.onField(field.cle, e.currentTarget.value)}
      />
    );
  }

  return (
    <>
      <label for={id} title={p.tooltip}>
        {p.label}
        {required ? ' *' : ''}
        <span class="kavori-aide" title={p.hint} aria-hidden="true">
          ?
        </span>
      </label>
      {control}
      <small class="kavori-field-aide">{p.hint}</small>
      {numberHint && (
        <small class="kavori-field-erreur kavori-field-refus" role="status">
          {numberHint}
        </small>
      )}
      {props.error && (
        <small class="kavori-field-erreur" role="alert">
          {props.error}
        </small>
      )}
    </>
  );
}

export function RecordForm(props: RecordFormProps) {
  const { module, values, errors, devise, phone } = props;
  const rows = useMemo(() => formLayout(module.champs), [module]);
  const halves = useMemo(() => phoneColumns(module.champs, devise), [module, devise]);
  const fieldByKey = useMemo(() => new Map(module.champs.map((f) => [f.cle, f])), [module]);

  const block = (
    cle: string,
    layout?: { profil: string; pourcentage: number; ligneIndex: number },
  ) => {
    const field = fieldByKey.get(cle)!;
    return (
      <div
        key={cle}
        class={`kavori-field${field.court ? ' court' : ''}`}
        data-cle={cle}
        data-profil-largeur={layout?.profil}
        data-ratio-pct={layout?.pourcentage}
        data-ligne-form={layout?.ligneIndex}
        data-mob-col={phone ? halves[cle] : undefined}
        style={layout ? { '--kavori-ratio': String(layout.pourcentage) } : undefined}
      >
        <FieldBlock
          field={field}
          value={values[cle]}
          error={errors[cle]}
          devise={devise}
          onField={props.onField}
        />
      </div>
    );
  };

  return (
    <form
      class={`kavori-form${phone ? ' kavori-form-phone' : ''}`}
      noValidate
      onSubmit={(e) => {
        e.preventDefault();
        props.onSave();
      }}
    >
      <h3>
        {props.editing ? 'Modifier — ' : 'Enregistrer — '}
        {module.objetCentral}
      </h3>
      {props.showTrain && (
        <button type="button" class="kavori-bouton-secondaire" onClick={props.onTrain}>
          S'entraîner sur ce formulaire
        </button>
      )}
      {phone ? (
        <div class="kavori-form-grille-mobile">{module.champs.map((f) => block(f.cle))}</div>
      ) : (
        rows.map((row, i) => (
          <div key={i} class="kavori-form-ligne">
            {row.map((item) => block(item.cle, item))}
          </div>
        ))
      )}
      <div class="kavori-form-actions">
        <button type="button" class="kavori-bouton-secondaire" onClick={props.onCancel}>
          Annuler
        </button>
        <button type="submit" class="kavori-bouton-principal">
          {props.editing ? 'Mettre à jour' : 'Enregistrer'}
        </button>
      </div>
    </form>
  );
}
