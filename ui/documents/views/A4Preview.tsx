import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { ComponentChildren } from 'preact';
import '../../assets/documents.css';
import { useFocusTrap } from '../../components/focus-trap';
import { wholeDescription, type DocumentKindBuilt, type PagedDescription } from '../description';
import type { Orientation } from '../preferences';
import { PreviewSheet } from './PreviewSheet';
import {
  fitZoom,
  frameSize,
  PAGE_PX,
  pageCount,
  pageSlice,
  stepZoom,
  type ZoomMode,
} from '../preview-model';

export interface A4PreviewProps {
  title: string;
  /** Drawn page by page: only the shown page's rows are described. */
  description: PagedDescription;
  kind: DocumentKindBuilt;
  orientation: Orientation;
  onOrientation: (orientation: Orientation) => void;
  /** Prints; `onProgress` follows the preparation of the printed pages (0 to 1). */
  onPrint: (onProgress: (fraction: number) => void) => void | Promise<unknown>;
  onSave: () => Promise<void>;
  onExternal?: () => Promise<void>;
  /** Shown when given: the WhatsApp summary of one record, or sharing the PDF. */
  onShare?: () => void | Promise<void>;
  onClose: () => void;
  /** The workspace's current message. */
  status: string;
  /** Drawn under the zoom bar: the period of a list report. */
  periodBar?: ComponentChildren;
}

const WORD: Record<Orientation, string> = { portrait: 'Portrait', landscape: 'Paysage' };

/** The full-window A4 viewer: scaled pages, paging, zoom, and print / save / share. */
export function A4Preview(props: A4PreviewProps) {
  const { description, orientation } = props;
  const [page, setPage] = useState(1);
  const [mode, setMode] = useState<ZoomMode>('width');
  const [factor, setFactor] = useState(1);
  const [fullScreen, setFullScreen] = useState(false);
  const [ownStatus, setOwnStatus] = useState('');
  const [sheetHeight, setSheetHeight] = useState(PAGE_PX[orientation].height);
  const stage = useRef<HTMLDivElement>(null);
  const sheet = useRef<HTMLDivElement>(null);
  const pages = pageCount(description.rowCount, orientation);
  const shown = Math.min(page, pages);
  const [start, end] = pageSlice(shown, orientation);
  const pageDescription = useMemo(
    () => wholeDescription(description, description.rows(start, end)),
    [description, start, end],
  );

  // A new orientation or title starts again on page 1, fitted to the width.
  useEffect(() => {
    setPage(1);
    setMode('width');
  }, [orientation, props.title]);
  // Another period shows another table: from its first page.
  useEffect(() => setPage(1), [description.rowCount]);

  useLayoutEffect(() => {
    let frame = 0;
    const fit = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => {
        const el = stage.current;
        if (!el) return;
        const style = getComputedStyle(el);
        const innerWidth =
          el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
        const innerHeight =
          el.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom);
        const drawn = sheet.current?.firstElementChild as HTMLElement | null | undefined;
        const height = Math.max(PAGE_PX[orientation].height, drawn?.offsetHeight ?? 0);
        setSheetHeight(height);
        setFactor((current) =>
          fitZoom({
            mode,
            factor: current,
            stageWidth: innerWidth,
            stageHeight: innerHeight,
            orientation,
            sheetHeight: height,
          }),
        );
      });
    };
    fit();
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(fit) : null;
    if (stage.current) observer?.observe(stage.current);
    window.addEventListener('resize', fit);
    return () => {
      cancelAnimationFrame(frame);
      observer?.disconnect();
      window.removeEventListener('resize', fit);
    };
  }, [mode, orientation, page, fullScreen, description]);

  const box = useRef<HTMLDivElement>(null);
  useFocusTrap(box);
  const close = useRef(props.onClose);
  close.current = props.onClose;
  // Listening from the commit that draws the preview: an Escape pressed at once still closes it.
  useLayoutEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') close.current();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);

  const run = async (running: string, action: () => void | Promise<unknown>) => {
    setOwnStatus(running);
    try {
      await action();
    } finally {
      setOwnStatus('');
    }
  };

  const frame = frameSize(factor, orientation, sheetHeight);
  return (
    <div class="kavori-apercu-fond">
      <div
        ref={box}
        class={`kavori-apercu${fullScreen ? ' plein-ecran' : ''}`}
        role="dialog"
        aria-modal="true"
        aria-label={`Visualiseur PDF A4 : ${props.title}`}
        data-testid="visualiseur-a4-interne"
        data-pdf-source="a4-proportionnel"
      >
        <div class="kavori-apercu-haut">
          <button
            type="button"
            aria-label="Retour à l'écran précédent"
            data-testid="doc-btn-retour"
            onClick={props.onClose}
          >
            Retour
          </button>
          <h2>{props.title}</h2>
          <button
            type="button"
            aria-label="Fermer le visualiseur documentaire"
            data-testid="fermer-apercu"
            onClick={props.onClose}
          >
            Fermer
          </button>
        </div>
        <div class="kavori-apercu-zoom">
          <div class="kavori-apercu-groupe" role="radiogroup" aria-label="Orientation A4">
            {(['portrait', 'landscape'] as const).map((o) => (
              <button
                key={o}
                type="button"
                role="radio"
                aria-checked={orientation === o}
                data-testid={`orientation-apercu-${o}`}
                onClick={() => props.onOrientation(o)}
              >
                {WORD[o]}
              </button>
            ))}
          </div>
          <div class="kavori-apercu-groupe">
            <button
              type="button"
              aria-label="Zoom arrière"
              data-testid="doc-zoom-moins"
              onClick={() => {
                setMode('manual');
                setFactor((f) => stepZoom(f, -1));
              }}
            >
              −
            </button>
            <span data-testid="doc-zoom-pct">{Math.round(factor * 100)} %</span>
            <button
              type="button"
              aria-label="Zoom avant"
              data-testid="doc-zoom-plus"
              onClick={() => {
                setMode('manual');
                setFactor((f) => stepZoom(f, 1));
              }}
            >
              +
            </button>
            <button
              type="button"
              title="Ajuster à la largeur"
              data-testid="doc-zoom-fit"
              onClick={() => setMode('width')}
            >
              Largeur
            </button>
            <button
              type="button"
              title="Ajuster à la page entière"
              data-testid="doc-zoom-page"
              onClick={() => setMode('page')}
            >
              Page
            </button>
            <button
              type="button"
              data-testid="doc-plein-ecran"
              onClick={() => setFullScreen((f) => !f)}
            >
              {fullScreen ? 'Réduire' : 'Plein écran'}
            </button>
          </div>
          <div class="kavori-apercu-groupe">
            <button
              type="button"
              data-testid="doc-page-prec"
              disabled={shown <= 1}
              onClick={() => setPage(Math.max(1, shown - 1))}
            >
              Préc.
            </button>
            <span data-testid="doc-page-ind">
              Page {shown} / {pages}
            </span>
            <button
              type="button"
              data-testid="doc-page-suiv"
              disabled={shown >= pages}
              onClick={() => setPage(Math.min(pages, shown + 1))}
            >
              Suiv.
            </button>
          </div>
        </div>
        {props.periodBar}
        {/* Scrolls when the page is zoomed in: reachable by keyboard, so arrows can scroll it. */}
        <div
          class="kavori-apercu-scene"
          ref={stage}
          tabIndex={0}
          role="region"
          aria-label="Page A4 affichée"
        >
          <div
            class="kavori-apercu-cadre"
            ref={sheet}
            style={{ width: `${frame.width}px`, height: `${frame.height}px` }}
          >
            <div style={{ transform: `scale(${factor})`, transformOrigin: 'top left' }}>
              <PreviewSheet
                description={pageDescription}
                kind={props.kind}
                page={shown}
                pages={pages}
                start={start}
              />
            </div>
          </div>
        </div>
        <div class="kavori-apercu-statut" role="status" data-testid="apercu-statut">
          {ownStatus || props.status}
        </div>
        <div class="kavori-apercu-bas">
          <button
            type="button"
            data-testid="apercu-imprimer"
            onClick={() => {
              const text = `Ouverture de la boîte d'impression A4 ${WORD[orientation]}…`;
              void run(text, () =>
                props.onPrint((fraction) =>
                  setOwnStatus(`${text} ${Math.round(Math.min(1, Math.max(0, fraction)) * 100)} %`),
                ),
              );
            }}
          >
            Imprimer
          </button>
          <button
            type="button"
            class="principal"
            data-testid="apercu-telecharger-pdf"
            onClick={() => void run(`Enregistrement du PDF A4 ${WORD[orientation]}…`, props.onSave)}
          >
            Enregistrer PDF
          </button>
          {props.onShare && (
            <button
              type="button"
              data-testid="apercu-partager"
              onClick={() => void props.onShare?.()}
            >
              Partager
            </button>
          )}
          {props.onExternal && (
            <button
              type="button"
              data-testid="apercu-ouvrir-externe"
              title="Ouvrir dans une application PDF externe (facultatif)"
              onClick={() => void props.onExternal?.()}
            >
              Externe
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
