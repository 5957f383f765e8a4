import { columnShares, type DocumentDescription, type DocumentKindBuilt } from '../description';
import { structureImages } from '../images';
import {
  ORIENTATION_LABELS,
  CSS_PADDING,
  SHORT_ORIENTATION_LABELS,
  type AlignmentTriple,
  type Orientation,
} from '../preferences';
import { PAGE_PX } from '../preview-model';

function cellStyle(
  triple: Partial<AlignmentTriple> | undefined,
  column: string | undefined,
  density: keyof typeof CSS_PADDING,
  fallback = 'left',
) {
  return {
    textAlign: triple?.h ?? column ?? fallback,
    verticalAlign: triple?.v ?? 'middle',
    padding: CSS_PADDING[triple?.pad ?? density],
  };
}

export interface PreviewSheetProps {
  /** The description with the body rows of this page only (and their cells' alignment). */
  description: DocumentDescription;
  kind: DocumentKindBuilt;
  page: number;
  pages: number;
  /** Index of this page's first row in the whole table. */
  start: number;
}

/** One page of a description drawn in HTML at the A4 pixel size. */
export function PreviewSheet({ description, kind, page, pages, start }: PreviewSheetProps) {
  const orientation: Orientation = description.orientation ?? 'portrait';
  const size = PAGE_PX[orientation];
  const last = page >= pages;
  const density = description.densiteTableau ?? 'normal';
  const s = description.structure;
  const images = structureImages(s);
  const align = (i: number) => description.alignements?.[i];
  const isRecordSheet = kind === 'fiche' && description.entetes[0] === 'Rubrique';
  const meta = [
    String(s.mentionsDroite ?? ''),
    description.reference ? `Réf. : ${description.reference}` : '',
    `Date : ${description.dateDocument}`,
    `Format : ${SHORT_ORIENTATION_LABELS[orientation]}`,
  ].filter((line) => line !== '');
  const names = [s.signataireTitre, s.signataireNom]
    .map((part) => String(part ?? '').trim())
    .filter(Boolean)
    .join(' ');
  return (
    <div
      class={`kavori-feuille${orientation === 'landscape' ? ' paysage' : ''}`}
      data-testid="feuille-a4"
      style={{ width: `${size.width}px`, minHeight: `${size.height}px` }}
    >
      <div>
        <div class="kavori-feuille-bande" />
        <div class="kavori-feuille-entete">
          <div>
            <div class="kavori-feuille-org">{s.nomOrganisme}</div>
            {(Array.isArray(s.niveaux) ? s.niveaux : []).map((line, i) => (
              <div key={i} class="kavori-feuille-niveau">
                {String(line)}
              </div>
            ))}
          </div>
          <div class="kavori-feuille-logo">
            {images.logo && <img src={images.logo.dataUrl} alt="Logo" />}
          </div>
          <div class="kavori-feuille-meta">{meta.join('\n')}</div>
        </div>
        <h3 class="kavori-feuille-titre">{description.titre}</h3>
        <div class="kavori-feuille-sous-titre">
          Format {ORIENTATION_LABELS[orientation]} (
          {orientation === 'portrait' ? '210 × 297 mm' : '297 × 210 mm'})
          {description.entetes.length > 0 && ` · ${description.entetes.length} colonnes`}
        </div>
        <table>
          <colgroup>
            {columnShares(description).map((share, i) => (
              <col key={i} style={{ width: share }} />
            ))}
          </colgroup>
          <thead>
            <tr>
              {description.entetes.map((text, i) => (
                <th
                  key={i}
                  style={cellStyle(description.alignementsEntetes?.[i], align(i), density)}
                >
                  {text}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {description.lignes.map((row, r) => (
              <tr key={start + r} data-ligne={start + r}>
                {row.map((text, i) => (
                  <td
                    key={i}
                    class={isRecordSheet && (i === 0 || i === 2) ? 'libelle' : undefined}
                    style={cellStyle(description.alignementsCellules?.[r]?.[i], align(i), density)}
                  >
                    {text}
                  </td>
                ))}
              </tr>
            ))}
          </tbody>
          {last && description.ligneTotaux && (
            <tfoot>
              <tr>
                {description.ligneTotaux.map((text, i) => (
                  <td
                    key={i}
                    style={cellStyle(undefined, align(i), density, i === 0 ? 'left' : 'right')}
                  >
                    {text}
                  </td>
                ))}
              </tr>
            </tfoot>
          )}
        </table>
        {last && description.signable && (
          <div class="kavori-feuille-signature">
            <div style={{ fontSize: '11px', color: '#475569' }}>
              Fait à {String(s.villeSignature ?? '').trim() || '________'}, le{' '}
              {description.dateDocument}
            </div>
            <div style={{ fontWeight: 800, fontSize: '13px', marginTop: '4px' }}>
              {String(s.signataireFonction ?? '').trim() || 'Le Responsable'}
            </div>
            {images.signature || images.cachet ? (
              <>
                <div
                  style={{
                    display: 'flex',
                    justifyContent: 'center',
                    gap: '10px',
                    margin: '8px 0',
                  }}
                >
                  {images.signature && (
                    <img
                      src={images.signature.dataUrl}
                      alt="Signature"
                      style={{ maxHeight: '60px', maxWidth: '120px', objectFit: 'contain' }}
                    />
                  )}
                  {images.cachet && (
                    <img
                      src={images.cachet.dataUrl}
                      alt="Cachet"
                      style={{ maxHeight: '68px', maxWidth: '68px', objectFit: 'contain' }}
                    />
                  )}
                </div>
                <div style={{ fontSize: '10px', color: '#64748B', fontStyle: 'italic' }}>
                  Signature importée
                </div>
              </>
            ) : (
              <div style={{ color: '#64748B', fontSize: '11.5px', margin: '24px 0 14px' }}>
                Signature et cachet
              </div>
            )}
            {names && (
              <div style={{ fontWeight: 800, color: '#1D3F91', fontSize: '13px' }}>{names}</div>
            )}
          </div>
        )}
      </div>
      <div class="kavori-feuille-pied">
        <span>{s.nomOrganisme}</span>
        <strong>
          {SHORT_ORIENTATION_LABELS[orientation]} · Page {page} / {pages}
        </strong>
      </div>
    </div>
  );
}
