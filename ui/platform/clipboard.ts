// Copying a text to the clipboard, reporting honestly whether it worked.

type Writer = Pick<Clipboard, 'writeText'>;

/**
 * Puts `text` on the clipboard. False when the page has no clipboard (a plain-HTTP page) or the
 * browser refuses the write, so that the caller can offer the text for a manual copy instead.
 */
export async function copyText(
  text: string,
  clipboard: Writer | undefined = globalThis.navigator?.clipboard,
): Promise<boolean> {
  if (typeof clipboard?.writeText !== 'function') return false;
  try {
    await clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}
