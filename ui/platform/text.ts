// Small text helpers shared by the whole interface.

/** The display text of a stored value: nothing for an absent value. */
export const text = (value: unknown): string =>
  value === undefined || value === null ? '' : String(value);

/** The text of whatever was thrown or rejected; the host rejects with French texts already. */
export function errorText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

/**
 * The French message to show for a failure. The technical detail (often English, from the
 * browser) goes to the console for whoever investigates, never onto the screen.
 */
export function logFailureDetail(message: string, reason: unknown): string {
  console.error(message, reason);
  return message;
}
