import type { RefObject } from 'preact';
import { useLayoutEffect } from 'preact/hooks';

const FOCUSABLE =
  'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** The boxes of the modal dialogs open now, the newest last: only the newest keeps the focus. */
const openBoxes: HTMLElement[] = [];

/** What Tab can reach inside a box, in document order; elements not drawn are left out. */
export function focusableIn(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) => el.getClientRects().length > 0,
  );
}

/**
 * Keeps the focus inside a modal box while it is drawn: it moves to the box's first control when
 * the box opens, Tab and Shift+Tab wrap around at its ends (and bring back a focus that was
 * outside), and the element that had the focus gets it back when the box goes. Taken in the
 * commit that draws the box, so that a key pressed as soon as it shows does not reach the page
 * behind it. A box opened above another takes the keys until it closes.
 */
export function useFocusTrap(box: RefObject<HTMLElement>): void {
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    openBoxes.push(el);
    (focusableIn(el)[0] ?? el).focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Tab' || openBoxes[openBoxes.length - 1] !== el) return;
      const items = focusableIn(el);
      if (items.length === 0) {
        event.preventDefault();
        el.focus();
        return;
      }
      const active = document.activeElement;
      const index = active instanceof HTMLElement ? items.indexOf(active) : -1;
      const inside = active !== el && el.contains(active);
      let target: HTMLElement | undefined;
      if (event.shiftKey) {
        if (!inside || index === 0) target = items[items.length - 1];
      } else if (!inside || index === items.length - 1) {
        target = items[0];
      }
      if (target) {
        event.preventDefault();
        target.focus();
      }
    };
    document.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('keydown', onKey, true);
      openBoxes.splice(openBoxes.indexOf(el), 1);
      if (before?.isConnected) before.focus();
    };
  }, [box]);
}
