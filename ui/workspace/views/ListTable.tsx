// The list's table, wide and phone forms. Only the rows near the visible part of the page are
// drawn (fixed row height, spacer rows above and below), so a year of tickets scrolls as lightly
// as a dozen; totals and selection still cover the whole displayed list.
import { useContext, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { FieldDefinition, ModuleDefinition, RecordValues } from '../../core/catalogue';
import { fieldDisplay, moneyDisplay, showsAsMoney } from '../../core/field-rules/numbers';
import { phoneListColumns, type SortDirection } from '../list-display';
import { badgeColour, columnTotals, displayName } from '../list-summary';
import { text } from '../../platform/text';
import { alignedCell } from './AlignmentToolbar';
import type { TableAlignment } from './use-table-alignment';
import { RowActionContext } from './row-action';
import { CSS_PADDING, HEADER_ROW_ID, type Density } from '../../documents/preferences';

export const WIDE_ROW_HEIGHT = 44;
export const PHONE_ROW_HEIGHT = 40;
/** Row height of the wide table at each density of the table layout. */
const DENSITY_ROW_HEIGHT: Record<Density, number> = {
  compact: 36,
  normal: WIDE_ROW_HEIGHT,
  confort: 52,
};
const OVERSCAN = 12;

interface ListTableProps {
  module: ModuleDefinition;
  displayed: readonly RecordValues[];
  selection: ReadonlySet<string>;
  devise: string;
  phone: boolean;
  canWrite: boolean;
  sortColumn: string;
  sortDirection: SortDirection;
  onSort: (cle: string) => void;
  onToggle: (id: string) => void;
  onToggleAll: () => void;
  onOpen: (record: RecordValues) => void;
  onEdit: (record: RecordValues) => void;
  onActions: (record: RecordValues) => void;
  /** The module's table layout and alignment mode; without it the cells keep their defaults. */
  alignment?: TableAlignment;
}

const idOf = (record: RecordValues) => text(record['id']);

const WIDTH_SAMPLE = 400;
const SHORT_CONTENT = 20;
const EXAMPLE_BADGE_CHARS = 9;

/**
 * Widths of the wide table's columns, from their content: a column whose values are short (a
 * reference, a plate, a date, an amount, a status) gets the width of its longest value, so that it
 * is always read whole; columns of longer texts share the rest. Values are sampled evenly over
 * the displayed list, so that a year of tickets costs a few hundred reads.
 */
export function columnWidths(
  columns: readonly FieldDefinition[],
  displayed: readonly RecordValues[],
  devise: string,
  paddingPx = 16,
): Record<string, string> {
  const stride = Math.max(1, Math.ceil(displayed.length / WIDTH_SAMPLE));
  const widths: Record<string, string> = {};
  columns.forEach((field, ci) => {
    let longest = 0;
    let sample = false;
    for (let i = 0; i < displayed.length; i += stride) {
      const record = displayed[i]!;
      const shown = fieldDisplay(field, record[field.cle], devise);
      longest = Math.max(longest, shown.length + (field.type === 'statut' ? 2 : 0));
      if (record['est_exemple'] === true) sample = true;
    }
    if (ci === 0 && sample) longest += EXAMPLE_BADGE_CHARS;
    const titleWord = Math.max(...field.libelle.split(/\s+/).map((w) => w.length));
    const chars = Math.max(longest, titleWord + 1, 6);
    if (longest <= SHORT_CONTENT)
      widths[field.cle] = `calc(${(chars * 0.58).toFixed(2)}em + ${paddingPx + 3}px)`;
  });
  return widths;
}

export function StatusBadge(props: { status: unknown; small?: boolean }) {
  const status = text(props.status);
  if (!status) return null;
  return (
    <span class={`kavori-badge kavori-badge-${badgeColour(status)}${props.small ? ' petit' : ''}`}>
      {status}
    </span>
  );
}

/**
 * Visible row range from the page scroll and the table body's place on the page. The place is
 * read after paint (when layout is clean, so reading it is cheap) and kept, so that a new list
 * length is drawn at once without forcing a layout in the middle of a keystroke.
 */
function useVisibleRange(count: number, rowHeight: number) {
  const body = useRef<HTMLTableSectionElement>(null);
  const pageTop = useRef<number | null>(null);
  const [, redraw] = useState(0);
  const measure = () => {
    const el = body.current;
    if (!el) return false;
    const top = el.getBoundingClientRect().top + window.scrollY;
    if (top === pageTop.current) return false;
    pageTop.current = top;
    return true;
  };
  // Measures after every render on purpose: the list's position moves with whatever sits above it.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(() => {
    if (measure()) redraw((n) => n + 1);
  });
  useEffect(() => {
    let frame = 0;
    const update = () => {
      frame = 0;
      measure();
      redraw((n) => n + 1);
    };
    const schedule = () => {
      if (frame === 0) frame = requestAnimationFrame(update);
    };
    window.addEventListener('scroll', schedule, { passive: true });
    window.addEventListener('resize', schedule);
    return () => {
      window.removeEventListener('scroll', schedule);
      window.removeEventListener('resize', schedule);
      if (frame !== 0) cancelAnimationFrame(frame);
    };
  }, []);
  const viewport = window.innerHeight || 800;
  const top = (pageTop.current ?? 0) - window.scrollY;
  const first = Math.min(count, Math.max(0, Math.floor(-top / rowHeight) - OVERSCAN));
  const last = Math.min(count, Math.max(first, Math.ceil((viewport - top) / rowHeight) + OVERSCAN));
  return { body, first, last };
}

export function ListTable(props: ListTableProps) {
  const { module, displayed, selection, devise, alignment } = props;
  const rowAction = useContext(RowActionContext);
  // The phone table gives way to the wide one while cells are being aligned.
  const phone = props.phone && alignment?.on !== true;
  const layout = alignment?.layout;
  const density = layout?.densiteGlobale ?? 'normal';
  const fieldByKey = useMemo(() => new Map(module.champs.map((f) => [f.cle, f])), [module]);
  const rowHeight = phone ? PHONE_ROW_HEIGHT : DENSITY_ROW_HEIGHT[density];
  const { body, first, last } = useVisibleRange(displayed.length, rowHeight);
  const allSelected = displayed.length > 0 && displayed.every((r) => selection.has(idOf(r)));

  const wideColumns = useMemo(
    () =>
      module.colonnes
        .slice(0, 6)
        .map((cle) => fieldByKey.get(cle))
        .filter((f): f is FieldDefinition => f !== undefined),
    [module, fieldByKey],
  );
  const widths = useMemo(
    () =>
      phone
        ? {}
        : columnWidths(
            wideColumns,
            displayed,
            devise,
            layout ? 2 * Number.parseInt(CSS_PADDING[density].split(' ')[1]!, 10) : 16,
          ),
    [phone, wideColumns, displayed, devise, layout, density],
  );
  // The fixed table lays its short columns out first: the table never gets narrower than them
  // plus a reading width for each longer column, so no column is squeezed out of sight.
  const minWidth = useMemo(
    () =>
      `calc(${[...wideColumns.map((f) => widths[f.cle] ?? '9em'), '40px', '7.2rem'].join(' + ')})`,
    [wideColumns, widths],
  );
  const narrow = useMemo(() => phoneListColumns(module), [module]);
  // The phone table fits its frame: dates, amounts and statuses get the width of their longest
  // value, the first column (and any other text) shares the rest and is cut with its tooltip.
  const phoneWidths = useMemo(() => {
    if (!phone) return {};
    const fields = narrow
      .map((c) => fieldByKey.get(c.cle))
      .filter((f): f is FieldDefinition => f !== undefined);
    const measured = columnWidths(fields, displayed, devise, 8);
    const kept: Record<string, string> = {};
    narrow.forEach((c, ci) => {
      const width = measured[c.cle];
      if (ci > 0 && width && (c.estMontant || c.type === 'date' || c.type === 'statut'))
        kept[c.cle] = width;
    });
    return kept;
  }, [phone, narrow, fieldByKey, displayed, devise]);
  const amountKeys = useMemo(() => narrow.filter((c) => c.estMontant).map((c) => c.cle), [narrow]);
  const totals = useMemo(
    () => (phone && amountKeys.length > 0 ? columnTotals(displayed, amountKeys) : {}),
    [phone, displayed, amountKeys],
  );

  const sortMark = (cle: string, wide: boolean) =>
    props.sortColumn !== cle
      ? ''
      : wide
        ? props.sortDirection === 'asc'
          ? ' [A-Z]'
          : ' [Z-A]'
        : props.sortDirection === 'asc'
          ? ' ▲'
          : ' ▼';

  const ariaSort = (cle: string) =>
    props.sortColumn !== cle
      ? undefined
      : props.sortDirection === 'asc'
        ? 'ascending'
        : 'descending';

  const checkAll = (
    <th class="kavori-col-choix">
      <input
        type="checkbox"
        aria-label="Tout sélectionner"
        checked={allSelected}
        onChange={props.onToggleAll}
      />
    </th>
  );

  const rowCheck = (record: RecordValues) => (
    <td class="kavori-col-choix">
      <input
        type="checkbox"
        aria-label={`Sélectionner ${displayName(record)}`}
        checked={selection.has(idOf(record))}
        onChange={() => props.onToggle(idOf(record))}
      />
    </td>
  );

  const columnCount = (phone ? narrow.length : wideColumns.length) + 2;
  const spacer = (rows: number, key: string) =>
    rows > 0 ? (
      <tr
        key={key}
        class="kavori-espace"
        aria-hidden="true"
        style={{ height: `${rows * rowHeight}px` }}
      >
        <td colSpan={columnCount} />
      </tr>
    ) : null;

  const visible = displayed.slice(first, last);

  const selected = alignment?.on ? alignment.target : null;
  const cellClass = (base: string, target: { recordId: string; fieldKey: string }) => {
    const active =
      selected !== null &&
      selected.recordId === target.recordId &&
      selected.fieldKey === target.fieldKey;
    return [base, active ? 'cell-align-active' : ''].filter(Boolean).join(' ') || undefined;
  };

  if (phone) {
    return (
      <div class="kavori-table-cadre">
        <table class="kavori-table kavori-table-phone">
          <colgroup>
            <col class="kavori-col-choix" />
            {narrow.map((c) => (
              <col
                key={c.cle}
                style={phoneWidths[c.cle] ? { width: phoneWidths[c.cle] } : undefined}
              />
            ))}
            <col class="kavori-col-actions" />
          </colgroup>
          <thead>
            <tr>
              {checkAll}
              {narrow.map((c) => (
                <th key={c.cle} class={`aligne-${c.align}`} aria-sort={ariaSort(c.cle)}>
                  <button type="button" class="kavori-tri" onClick={() => props.onSort(c.cle)}>
                    {c.libelleCourt}
                    {sortMark(c.cle, false)}
                  </button>
                </th>
              ))}
              <th class="kavori-col-actions" aria-label="Actions" />
            </tr>
          </thead>
          <tbody ref={body}>
            {spacer(first, 'haut')}
            {visible.map((record, i) => (
              <tr key={idOf(record)} data-id={idOf(record)} style={{ height: `${rowHeight}px` }}>
                {rowCheck(record)}
                {narrow.map((c, ci) => {
                  const value = record[c.cle];
                  const field = fieldByKey.get(c.cle);
                  const shown = c.estMontant
                    ? moneyDisplay(value, devise)
                    : field
                      ? fieldDisplay(field, value, devise)
                      : text(value);
                  return (
                    <td
                      key={c.cle}
                      class={`aligne-${c.align}${c.estMontant ? ' montant' : ''}${
                        c.type === 'date' ? ' entier' : ''
                      }`}
                      title={shown}
                      onClick={() => props.onOpen(record)}
                    >
                      {ci === 0 && record['est_exemple'] === true && (
                        <span class="kavori-ex">EX</span>
                      )}
                      {c.type === 'statut' ? (
                        <StatusBadge status={value} small />
                      ) : (
                        <span class="kavori-coupe">{shown}</span>
                      )}
                    </td>
                  );
                })}
                <td class="kavori-col-actions">
                  <button
                    type="button"
                    class="kavori-bouton-icone"
                    aria-label={`Actions pour ${displayName(record)}`}
                    data-index={first + i}
                    onClick={() => props.onActions(record)}
                  >
                    ⋮
                  </button>
                </td>
              </tr>
            ))}
            {spacer(displayed.length - last, 'bas')}
          </tbody>
          {displayed.length > 0 && amountKeys.length > 0 && (
            <tfoot>
              <tr class="kavori-totaux">
                <td />
                {narrow.map((c, ci) => (
                  <td key={c.cle} class={`aligne-${c.align}`}>
                    {ci === 0
                      ? `Total (${displayed.length})`
                      : c.estMontant
                        ? moneyDisplay(totals[c.cle], devise)
                        : ''}
                  </td>
                ))}
                <td />
              </tr>
            </tfoot>
          )}
        </table>
      </div>
    );
  }

  return (
    <div class="kavori-table-cadre">
      <table
        class={`kavori-table${alignment?.on ? ' mode-alignement' : ''}`}
        style={{ minWidth, ...(layout ? { '--kavori-cell-pad': CSS_PADDING[density] } : {}) }}
      >
        <colgroup>
          <col class="kavori-col-choix" />
          {wideColumns.map((f) => (
            <col key={f.cle} style={widths[f.cle] ? { width: widths[f.cle] } : undefined} />
          ))}
          <col class="kavori-col-actions" />
        </colgroup>
        <thead>
          <tr>
            {checkAll}
            {wideColumns.map((f) => {
              const target = { recordId: HEADER_ROW_ID, fieldKey: f.cle };
              return (
                <th
                  key={f.cle}
                  class={cellClass(showsAsMoney(f) ? 'aligne-right' : '', target)}
                  aria-sort={ariaSort(f.cle)}
                  data-col-key={f.cle}
                  style={layout ? alignedCell(layout, HEADER_ROW_ID, f).style : undefined}
                  onDblClick={() => alignment?.select(target, true)}
                >
                  <button
                    type="button"
                    class="kavori-tri"
                    title={
                      !alignment
                        ? 'Cliquer pour trier'
                        : alignment.on
                          ? 'Cliquer pour aligner cette colonne'
                          : 'Cliquer pour trier (double-clic pour aligner)'
                    }
                    onClick={() =>
                      alignment?.on ? alignment.select(target, false) : props.onSort(f.cle)
                    }
                  >
                    {f.libelle}
                    {sortMark(f.cle, true)}
                  </button>
                </th>
              );
            })}
            <th class="kavori-col-actions">Actions</th>
          </tr>
        </thead>
        <tbody ref={body}>
          {spacer(first, 'haut')}
          {visible.map((record, i) => (
            <tr key={idOf(record)} data-id={idOf(record)} style={{ height: `${rowHeight}px` }}>
              {rowCheck(record)}
              {wideColumns.map((f, ci) => {
                const value = record[f.cle];
                const target = { recordId: idOf(record), fieldKey: f.cle, row: first + i + 1 };
                const aligned = layout ? alignedCell(layout, target.recordId, f) : undefined;
                const cell = (base: string) => ({
                  key: f.cle,
                  class: cellClass(base, target),
                  ...aligned?.data,
                  style: aligned?.style,
                  onClick: alignment?.on ? () => alignment.select(target, false) : undefined,
                  onDblClick: alignment ? () => alignment.select(target, true) : undefined,
                });
                if (f.type === 'statut')
                  return (
                    <td {...cell('')}>
                      <StatusBadge status={value} />
                    </td>
                  );
                if (showsAsMoney(f))
                  return (
                    <td {...cell('aligne-right montant')}>{fieldDisplay(f, value, devise)}</td>
                  );
                return (
                  <td {...cell('')}>
                    {ci === 0 && record['est_exemple'] === true && (
                      <span class="kavori-exemple">EXEMPLE</span>
                    )}
                    <span class="kavori-coupe" title={text(value)}>
                      {text(value)}
                    </span>
                  </td>
                );
              })}
              <td class="kavori-col-actions">
                <button
                  type="button"
                  class="kavori-bouton-lien"
                  onClick={() => props.onOpen(record)}
                >
                  Ouvrir
                </button>
                {rowAction?.offered(record) && (
                  <button
                    type="button"
                    class="kavori-bouton-lien kavori-action-module"
                    aria-label={`${rowAction.label} ${text(record['immatriculation']) || idOf(record)}`}
                    onClick={() => rowAction.run(record)}
                  >
                    {rowAction.label}
                  </button>
                )}
                {props.canWrite && (
                  <button
                    type="button"
                    class="kavori-bouton-icone"
                    aria-label="Modifier"
                    title="Modifier"
                    onClick={() => props.onEdit(record)}
                  >
                    ✎
                  </button>
                )}
              </td>
            </tr>
          ))}
          {spacer(displayed.length - last, 'bas')}
        </tbody>
      </table>
    </div>
  );
}
