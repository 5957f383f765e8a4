import { useState } from 'preact/hooks';
import { OrientationChooser } from './OrientationChooser';
import {
  CHOOSER_LABELS,
  readOrientations,
  rememberOrientation,
  resetOrientations,
  type DocumentKind,
  type Orientation,
} from '../preferences';

const ROWS: { kind: DocumentKind; label: string; saved: string }[] = [
  {
    kind: 'fiche',
    label: 'Fiches individuelles',
    saved: 'Orientation des fiches individuelles enregistrée : ',
  },
  {
    kind: 'liste',
    label: 'États récapitulatifs & tableaux',
    saved: 'Orientation des états récapitulatifs enregistrée : ',
  },
  {
    kind: 'vierge',
    label: 'Fiches vierges terrain (PDF)',
    saved: 'Orientation des fiches vierges enregistrée : ',
  },
];

/**
 * The settings card of remembered document orientations. It reads the preferences when it is
 * drawn, so each opening of the settings screen shows what is stored.
 */
export function OrientationCard(props: { onMessage: (message: string) => void }) {
  const [orientations, setOrientations] = useState(() => readOrientations());
  const choose = (row: (typeof ROWS)[number], orientation: Orientation) => {
    setOrientations(rememberOrientation(row.kind, orientation));
    props.onMessage(`${row.saved}${CHOOSER_LABELS[orientation]}.`);
  };
  return (
    <section id="param-orientation" data-testid="bloc-orientation-parametres" class="kavori-carte">
      <h3>Orientation par défaut des impressions et exports PDF</h3>
      <p>
        Choisissez l'orientation mémorisée (Portrait ou Paysage) pour vos impressions directes et
        fichiers PDF. Vous pouvez aussi la modifier à tout moment juste avant d'imprimer ou
        d'exporter.
      </p>
      {ROWS.map((row) => (
        <div key={row.kind} class="kavori-orientation-ligne">
          <span>{row.label}</span>
          <OrientationChooser
            value={orientations[row.kind]}
            kind={row.kind}
            testIdPrefix={`param-orientation-${row.kind}`}
            onChange={(orientation) => choose(row, orientation)}
          />
        </div>
      ))}
      <button
        type="button"
        class="kavori-secondaire"
        data-testid="btn-reset-orientation"
        onClick={() => {
          setOrientations(resetOrientations());
          props.onMessage(
            'Orientations recommandées rétablies (Portrait pour fiches, Paysage pour états et fiches vierges).',
          );
        }}
      >
        Rétablir les recommandations (Portrait / Paysage)
      </button>
    </section>
  );
}
