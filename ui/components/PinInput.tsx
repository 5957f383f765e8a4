import type { Ref } from 'preact';

/** What a six-digit code field keeps of what was typed or pasted: its first six digits. */
export const onlyDigits = (typed: string) => typed.replace(/\D/g, '').slice(0, 6);

/**
 * A masked six-digit PIN field. Whatever is typed (letters, blanks, the unshifted digit row of a
 * French keyboard) is filtered and written back into the field at once, so the field never holds
 * more than the digits it reports.
 */
export function PinInput(props: {
  value: string;
  onDigits: (digits: string) => void;
  autoComplete: string;
  placeholder?: string;
  inputRef?: Ref<HTMLInputElement>;
  id?: string;
  /** The id of the error shown beside the field, when there is one. */
  errorId?: string;
}) {
  return (
    <input
      ref={props.inputRef}
      id={props.id}
      aria-invalid={props.errorId ? 'true' : undefined}
      aria-describedby={props.errorId}
      type="password"
      inputMode="numeric"
      pattern="[0-9]*"
      maxLength={6}
      placeholder={props.placeholder}
      autoComplete={props.autoComplete}
      value={props.value}
      onInput={(event) => {
        const field = event.currentTarget as HTMLInputElement;
        const digits = onlyDigits(field.value);
        if (field.value !== digits) field.value = digits;
        props.onDigits(digits);
      }}
    />
  );
}
