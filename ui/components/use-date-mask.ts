// The JJ/MM/AAAA mask of a French date input: the program places the slashes and each typed
// digit, and the caret stays where the user types.
import { useLayoutEffect, useRef, type MutableRef } from 'preact/hooks';
import { remaskDate, typeIntoDate, type DateEdit } from '../core/field-rules/dates';

/**
 * Masks the date typed into `input`; `apply` receives each edit (the input already shows it).
 * Returns the input's `onInput` handler, for what is not typed digit by digit (a paste, a deletion).
 */
export function useDateMask(
  input: MutableRef<HTMLInputElement | null>,
  apply: (edit: DateEdit) => void,
) {
  const show = (el: HTMLInputElement, edit: DateEdit) => {
    el.value = edit.text;
    el.setSelectionRange(edit.selectionStart, edit.selectionEnd);
    apply(edit);
  };
  const change = useRef(show);
  change.current = show;
  // Attached in the commit that draws the input, so that a digit typed as soon as it shows is
  // already placed by the mask.
  useLayoutEffect(() => {
    const el = input.current;
    if (!el) return;
    // Digits are placed by the program: typed over the selection or the following digit in
    // place, instead of being inserted and shifting every digit after them.
    const onBeforeInput = (event: InputEvent) => {
      const data = event.data ?? '';
      if (event.inputType !== 'insertText' || !/^\d+$/.test(data)) return;
      event.preventDefault();
      const start = el.selectionStart ?? el.value.length;
      const end = el.selectionEnd ?? start;
      change.current(el, typeIntoDate(el.value, start, end, data));
    };
    el.addEventListener('beforeinput', onBeforeInput);
    return () => el.removeEventListener('beforeinput', onBeforeInput);
  }, [input]);
  return (event: { currentTarget: HTMLInputElement }) => {
    const el = event.currentTarget;
    show(el, remaskDate(el.value, el.selectionStart ?? el.value.length));
  };
}
