// Viewport-driven states of the shell: the phone class and the keyboard-open state.
import { useEffect, useState } from 'preact/hooks';

/** The narrow-display condition. */
export function isPhoneClass(width: number, height: number, coarsePointer: boolean): boolean {
  return width <= 639 || (coarsePointer && height <= 500 && width <= 920);
}

function viewportSize(): [number, number] {
  const w = window.innerWidth || document.documentElement.clientWidth || 1024;
  const h = window.innerHeight || document.documentElement.clientHeight || 800;
  return [w, h];
}

function coarsePointer(): boolean {
  try {
    return window.matchMedia('(pointer: coarse)').matches;
  } catch {
    return false;
  }
}

export function evaluatePhoneClass(): boolean {
  const [w, h] = viewportSize();
  return isPhoneClass(w, h, coarsePointer());
}

/** The phone class, kept on the root element as `kavori-apk-phone`. */
export function usePhoneClass(): boolean {
  const [phone, setPhone] = useState(evaluatePhoneClass);
  useEffect(() => {
    const update = () => setPhone(evaluatePhoneClass());
    window.addEventListener('resize', update);
    window.addEventListener('orientationchange', update);
    return () => {
      window.removeEventListener('resize', update);
      window.removeEventListener('orientationchange', update);
    };
  }, []);
  useEffect(() => {
    document.documentElement.classList.toggle('kavori-apk-phone', phone);
  }, [phone]);
  return phone;
}

function typingTarget(el: Element | null): boolean {
  if (!el) return false;
  if (el instanceof HTMLInputElement) return !['checkbox', 'range', 'file'].includes(el.type);
  return el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement;
}

/** True on narrow windows while the on-screen keyboard is likely open. */
export function useKeyboardOpen(): boolean {
  const [open, setOpen] = useState(false);
  useEffect(() => {
    let pending: number | undefined;
    const evaluate = (focused: Element | null) => {
      if (window.innerWidth >= 640) {
        setOpen(false);
        return;
      }
      const viewport = window.visualViewport;
      const squeezed =
        viewport !== null && viewport !== undefined && viewport.height < window.innerHeight * 0.78;
      setOpen(squeezed || typingTarget(focused));
    };
    const cancel = () => {
      if (pending !== undefined) window.clearTimeout(pending);
      pending = undefined;
    };
    const now = () => evaluate(document.activeElement);
    const onFocusIn = (e: FocusEvent) => {
      cancel();
      evaluate(e.target instanceof Element ? e.target : document.activeElement);
    };
    const onFocusOut = () => {
      cancel();
      pending = window.setTimeout(() => {
        pending = undefined;
        evaluate(document.activeElement);
      }, 40);
    };
    window.visualViewport?.addEventListener('resize', now);
    window.addEventListener('resize', now);
    window.addEventListener('focusin', onFocusIn);
    window.addEventListener('focusout', onFocusOut);
    return () => {
      cancel();
      window.visualViewport?.removeEventListener('resize', now);
      window.removeEventListener('resize', now);
      window.removeEventListener('focusin', onFocusIn);
      window.removeEventListener('focusout', onFocusOut);
    };
  }, []);
  useEffect(() => {
    document.documentElement.classList.toggle('kavori-kb-open', open);
  }, [open]);
  return open;
}
