// The French date field: masked text input, progressive and strict checks, and the calendar
// pop-up with direct month / year choice.
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { frenchDate } from '../../core/catalogue';
import {
  CALENDAR_FIRST_YEAR,
  CALENDAR_LAST_YEAR,
  MONTH_NAMES,
  WEEKDAY_HEADS,
  calendarCells,
  checkDateOnBlur,
  checkDateProgressive,
  checkDateStrict,
  clampCalendarYear,
  datePartRange,
  isoToFrench,
} from '../../core/field-rules/dates';
import { useDateMask } from '../../components/use-date-mask';

interface DateFieldProps {
  cle: string;
  label: string;
  tooltip: string;
  hint: string;
  required: boolean;
  value: string;
  formError?: string;
  onChange: (value: string) => void;
}

const YEARS = Array.from(
  { length: CALENDAR_LAST_YEAR - CALENDAR_FIRST_YEAR + 1 },
  (_, i) => CALENDAR_FIRST_YEAR + i,
);

function shownMonthOf(value: string): { year: number; month: number } {
  const check = checkDateStrict(value);
  if (check.ok) {
    const [y, m] = check.iso.split('-');
    return { year: clampCalendarYear(Number(y)), month: Number(m) };
  }
  const now = new Date();
  return { year: now.getFullYear(), month: now.getMonth() + 1 };
}

export function DateField(props: DateFieldProps) {
  const { cle, label, required, value } = props;
  const [error, setError] = useState<string | null>(null);
  const [open, setOpen] = useState(false);
  const [shown, setShown] = useState(() => shownMonthOf(value));
  const box = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const systemPicker = useRef<HTMLInputElement>(null);
  const lastTouch = useRef(0);

  const close = () => setOpen(false);
  const choose = (text: string) => {
    props.onChange(text);
    const check = checkDateStrict(text);
    setError(check.ok ? null : check.message);
    close();
  };

  useLayoutEffect(() => {
    if (!open) return;
    const outside = (event: MouseEvent) => {
      if (box.current && !box.current.contains(event.target as Node)) close();
    };
    const onBack = () => close();
    document.addEventListener('mousedown', outside);
    window.addEventListener('kavori-back-cal', onBack);
    return () => {
      document.removeEventListener('mousedown', outside);
      window.removeEventListener('kavori-back-cal', onBack);
    };
  }, [open]);

  const toggle = () => {
    if (!open) setShown(shownMonthOf(value));
    setOpen(!open);
  };

  // Masked rewrites keep the caret where the user types.
  const onInput = useDateMask(input, (edit) => {
    props.onChange(edit.text);
    setError(checkDateProgressive(edit.text, required));
  });

  const selectPart = () => {
    const el = input.current;
    if (!el) return;
    const [start, end] = datePartRange(el.selectionStart ?? 0);
    el.setSelectionRange(start, Math.min(end, el.value.length));
  };

  const valid = checkDateStrict(value);
  const markedDay =
    valid.ok &&
    Number(valid.iso.slice(0, 4)) === shown.year &&
    Number(valid.iso.slice(5, 7)) === shown.month
      ? Number(valid.iso.slice(8, 10))
      : null;
  const shownError = error ?? props.formError ?? null;

  return (
    <div
      class="kavori-date"
      ref={box}
      onKeyDown={(e) => {
        // Escape closes the pop-up and goes no further (no dialog or screen behind reacts to it).
        if (open && e.key === 'Escape') {
          e.stopPropagation();
          e.preventDefault();
          close();
        }
      }}
    >
      <label for={cle} title={props.tooltip}>
        {label}
        {required ? ' *' : ''}
        <span class="kavori-aide" title={props.hint} aria-hidden="true">
          ?
        </span>
      </label>
      <div class={`kavori-date-boite${shownError ? ' invalide' : ''}`}>
        <input
          id={cle}
          ref={input}
          type="text"
          inputMode="numeric"
          maxLength={10}
          autoComplete="off"
          placeholder="JJ/MM/AAAA"
          aria-invalid={shownError ? 'true' : 'false'}
          value={value}
          onInput={onInput}
          onBlur={(e) => setError(checkDateOnBlur(e.currentTarget.value, required))}
          onDblClick={selectPart}
          onTouchEnd={() => {
            const now = Date.now();
            if (now - lastTouch.current <= 320) setTimeout(selectPart, 0);
            lastTouch.current = now;
          }}
        />
        <button
          type="button"
          class="kavori-date-bouton"
          title="Choisir dans le calendrier (sélection directe année / décennie)"
          aria-label={`Ouvrir le calendrier pour ${label}`}
          onClick={toggle}
        >
          <svg class="kavori-icone" viewBox="0 0 24 24" width="20" height="20" aria-hidden="true">
            <rect
              x="3"
              y="5"
              width="18"
              height="16"
              rx="2"
              fill="none"
              stroke="currentColor"
              stroke-width="2"
            />
            <path d="M3 10h18M8 3v4M16 3v4" stroke="currentColor" stroke-width="2" />
          </svg>
        </button>
      </div>
      {open && (
        <div class="kavori-cal-popover" role="dialog" aria-label={`Calendrier ${label}`}>
          <div class="kavori-cal-entete">
            <button
              type="button"
              title="Reculer de 10 ans"
              onClick={() =>
                setShown({ ...shown, year: Math.max(CALENDAR_FIRST_YEAR, shown.year - 10) })
              }
            >
              -10a
            </button>
            <select
              aria-label="Mois"
              value={String(shown.month)}
              onChange={(e) => setShown({ ...shown, month: Number(e.currentTarget.value) })}
            >
              {MONTH_NAMES.map((name, i) => (
                <option key={name} value={String(i + 1)}>
                  {name}
                </option>
              ))}
            </select>
            <select
              aria-label="Année"
              value={String(shown.year)}
              onChange={(e) => setShown({ ...shown, year: Number(e.currentTarget.value) })}
            >
              {YEARS.map((y) => (
                <option key={y} value={String(y)}>
                  {y}
                </option>
              ))}
            </select>
            <button
              type="button"
              title="Avancer de 10 ans"
              onClick={() =>
                setShown({ ...shown, year: Math.min(CALENDAR_LAST_YEAR, shown.year + 10) })
              }
            >
              +10a
            </button>
          </div>
          <div class="kavori-cal-grille" role="grid">
            {WEEKDAY_HEADS.map((d) => (
              <span key={d} class="kavori-cal-jour-entete">
                {d}
              </span>
            ))}
            {calendarCells(shown.year, shown.month).map((day, i) =>
              day === null ? (
                <span key={`b${i}`} class="kavori-cal-vide" />
              ) : (
                <button
                  key={`d${day}`}
                  type="button"
                  class={day === markedDay ? 'kavori-cal-jour choisi' : 'kavori-cal-jour'}
                  onClick={() =>
                    choose(
                      `${String(day).padStart(2, '0')}/${String(shown.month).padStart(2, '0')}/${shown.year}`,
                    )
                  }
                >
                  {day}
                </button>
              ),
            )}
          </div>
          <div class="kavori-cal-pied">
            <button
              type="button"
              onClick={() => {
                props.onChange(frenchDate());
                setError(null);
                close();
              }}
            >
              Aujourd'hui
            </button>
            <button
              type="button"
              title="Sélecteur système"
              onClick={() => systemPicker.current?.showPicker?.()}
            >
              Système
            </button>
            <input
              ref={systemPicker}
              type="date"
              class="kavori-cal-systeme"
              tabIndex={-1}
              aria-hidden="true"
              onChange={(e) => {
                if (e.currentTarget.value) choose(isoToFrench(e.currentTarget.value));
              }}
            />
            <button type="button" onClick={close}>
              Fermer
            </button>
          </div>
        </div>
      )}
      <small class="kavori-field-aide">{props.hint}</small>
      {shownError && (
        <small class="kavori-field-erreur" role="alert">
          {shownError}
        </small>
      )}
    </div>
  );
}
