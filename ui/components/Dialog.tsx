import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import { useFocusTrap } from './focus-trap';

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
  useFocusTrap(box);
  // Escape is heard from the commit that draws the dialog, like the focus.
  useLayoutEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      close.current();
    };
    document.addEventListener('keydown', onKey, true);
    return () => document.removeEventListener('keydown', onKey, true);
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
