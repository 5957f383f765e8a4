// The record form: every field drawn through the field input rules, laid out in proportional rows
// on wide screens and in half / full columns on phones.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { FieldDefinition, ModuleDefinition } from '../../core/catalogue';
import { formLayout, phoneColumns } from '../../core/field-rules/form-layout';
import { isTelephoneKey, presentField } from '../../core/field-rules/labels';
import {
  convertNumericInput,
  numericRefusal,
  isNumericType,
  moneyDisplay,
  numericDisplay,
} from '../../core/field-rules/numbers';
import { DateField } from './DateField';
import { text } from '../../platform/text';
import type { FormState } from '../state';

interface RecordFormProps {
  module: ModuleDefinition;
  form: FormState;
  devise: string;
  phone: boolean;
  showTrain: boolean;
  onField: (cle: string, value: unknown) => void;
  /** Drops the draft the form was restored from. */
  onDiscardDraft: () => void;
  onRefused: (cle: string, text: string) => void;
  onCancel: () => void;
  onSave: () => void;
  onTrain: () => void;
}

/**
 * A numeric input. While focused it shows what is typed, key by key ("-" alone, "44 500" with its
 * blank); a text it cannot read as a number (a decimal comma in a whole-number field) stays shown
 * with its hint, and the form refuses to save until it is corrected, rather than storing another
 * number than the one on screen.
 */
function NumericInput(props: {
  id: string;
  field: FieldDefinition;
  value: unknown;
  refused?: string;
  placeholder: string;
  onField: (cle: string, value: unknown) => void;
  onRefused: (cle: string, text: string) => void;
}) {
  const { field, value } = props;
  const [typed, setTyped] = useState<string | null>(null);
  const shown = props.refused ?? typed ?? numericDisplay(value, field.type, false);
  return (
    <input
      id={props.id}
      type="text"
      inputMode={field.type === 'decimal' ? 'decimal' : 'numeric'}
      placeholder={props.placeholder}
      autoComplete="off"
      aria-invalid={props.refused !== undefined ? 'true' : undefined}
      value={shown}
      onInput={(e) => {
        const text = e.currentTarget.value;
        setTyped(text);
        const converted = convertNumericInput(text, field.type);
        if (converted.ok) props.onField(field.cle, converted.value);
        else props.onRefused(field.cle, text);
      }}
      onBlur={() => setTyped(null)}
    />
  );
}

function FieldBlock(props: {
  field: FieldDefinition;
  value: unknown;
  error?: string;
  refused?: string;
  /** Another field holds a refused number: computed fields show nothing. */
  blocked?: boolean;
  devise: string;
  onField: (cle: string, value: unknown) => void;
  onRefused: (cle: string, text: string) => void;
}) {
  const { field, value, devise } = props;
  const p = presentField(field, devise);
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
    // While a typed number is refused, the value it replaced is not the user's: no total is
    // shown from it.
    const shown = props.blocked
      ? '—'
      : typeof value === 'number' && Number.isFinite(value)
        ? moneyDisplay(value, devise)
        : text(value);
    control = (
      <input id={id} class="kavori-calcule" type="text" readOnly value={shown} tabIndex={-1} />
    );
  } else if (isNumericType(field.type)) {
    control = (
      <NumericInput
        id={id}
        field={field}
        value={value}
        refused={props.refused}
        placeholder={p.placeholder}
        onField={props.onField}
        onRefused={props.onRefused}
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
      {props.refused !== undefined && props.error === undefined && (
        <small class="kavori-field-erreur kavori-field-refus" role="status">
          {numericRefusal(props.refused, field.type)}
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
  const { module, form, devise, phone } = props;
  const { values, errors } = form;
  const formElement = useRef<HTMLFormElement>(null);
  // A refused save brings its first field in error into view and gives it the focus (on a phone
  // most messages would be off-screen).
  useEffect(() => {
    if (form.attempt === 0) return;
    const first = module.champs.find((f) => errors[f.cle] !== undefined);
    if (!first) return;
    const el = formElement.current?.querySelector<HTMLElement>(
      `[data-cle="${first.cle}"] input, [data-cle="${first.cle}"] select, [data-cle="${first.cle}"] textarea`,
    );
    el?.scrollIntoView({ block: 'center' });
    el?.focus({ preventScroll: true });
  }, [form.attempt, errors, module.champs]);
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
          refused={form.refused[cle]}
          blocked={Object.keys(form.refused).length > 0}
          devise={devise}
          onField={props.onField}
          onRefused={props.onRefused}
        />
      </div>
    );
  };

  return (
    <form
      ref={formElement}
      class={`kavori-form${phone ? ' kavori-form-phone' : ''}`}
      noValidate
      onSubmit={(e) => {
        e.preventDefault();
        props.onSave();
      }}
    >
      <h3>
        {form.editing ? 'Modifier — ' : 'Enregistrer — '}
        {module.objetCentral}
      </h3>
      {form.restored && (
        <p class="kavori-brouillon-restaure" role="status">
          <span>
            {form.restored.day
              ? `Brouillon du ${form.restored.day} restauré`
              : 'Brouillon restauré'}
          </span>
          <button type="button" class="kavori-bouton-secondaire" onClick={props.onDiscardDraft}>
            Abandonner
          </button>
        </p>
      )}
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
        <button type="submit" class="kavori-bouton-principal" aria-disabled={form.saving}>
          {form.editing ? 'Mettre à jour' : 'Enregistrer'}
        </button>
      </div>
    </form>
  );
}
