import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';

const FOCUSABLE =
  'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/**
 * A modal dialog drawn above the layout. It takes the focus when it opens, keeps Tab inside,
 * closes on Escape and gives the focus back to where it was.
 */
export function Dialog(props: {
  label: string;
  title: string;
  onClose: () => void;
  children: ComponentChildren;
  /** An extra class for the box (its width). */
  className?: string;
  /** Drawn beside the title (a close button). */
  aside?: ComponentChildren;
}) {
  const box = useRef<HTMLDivElement>(null);
  const close = useRef(props.onClose);
  close.current = props.onClose;
  // Focus and keys are taken in the commit that draws the dialog, not after the next paint: a key
  // pressed as soon as the dialog shows must not reach the page behind it.
  useLayoutEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const el = box.current;
    const focusables = () => (el ? [...el.querySelectorAll<HTMLElement>(FOCUSABLE)] : []);
    (focusables()[0] ?? el)?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        close.current();
        return;
      }
      if (event.key !== 'Tab') return;
      const items = focusables();
      if (items.length === 0) return;
      const first = items[0]!;
      const last = items[items.length - 1]!;
      const inside = el?.contains(document.activeElement) ?? false;
      if (event.shiftKey && (document.activeElement === first || !inside)) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && (document.activeElement === last || !inside)) {
        event.preventDefault();
        first.focus();
      }
    };
    document.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('keydown', onKey, true);
      if (before?.isConnected) before.focus();
    };
  }, []);
  return (
    <div class="kavori-dialog-fond">
      <div
        ref={box}
        class={props.className ? `kavori-dialog ${props.className}` : 'kavori-dialog'}
        role="dialog"
        aria-modal="true"
        aria-label={props.label}
        tabIndex={-1}
      >
        {props.aside ? (
          <div class="kavori-dialog-entete">
            <h2>{props.title}</h2>
            {props.aside}
          </div>
        ) : (
          <h2>{props.title}</h2>
        )}
        {props.children}
      </div>
    </div>
  );
}
