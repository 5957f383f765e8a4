/**
 * A phone on the shop's Wi-Fi, played by Chromium: the LAN server's address is opened under a
 * LAN name that the resolver maps to 127.0.0.1, so the page is not a secure context (as on a real
 * network) while every request stays on the loopback.
 */
import { chromium, type Browser, type Locator, type Page } from 'playwright-core';
import { chromiumFlags } from './browser';

export const LAN_NAME = 'kavori-maitre.lan';

export function launchLanBrowser(): Promise<Browser> {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [...chromiumFlags, `--host-resolver-rules=MAP ${LAN_NAME} 127.0.0.1`],
  });
}

/** A phone-sized context of its own (storage included) that reaches only the LAN name. */
export async function newPhone(browser: Browser): Promise<Page> {
  const context = await browser.newContext({
    viewport: { width: 390, height: 844 },
    locale: 'fr-FR',
    hasTouch: true,
  });
  await context.route(
    (url) => url.hostname !== LAN_NAME,
    (route) => route.abort(),
  );
  return context.newPage();
}

/** Replaces a field's text, typed key by key. */
export async function retype(field: Locator, text: string): Promise<void> {
  await field.selectText();
  await field.press('Backspace');
  await field.pressSequentially(text);
}

/** The text of a ticket's detailed record view on a phone, opened from the list and closed. */
export async function ticketSheetText(page: Page, plate: string): Promise<string> {
  await page.getByRole('button', { name: `Actions pour ${plate}` }).click();
  await page.getByRole('button', { name: 'Ouvrir la fiche détaillée' }).click();
  await page.getByText('Fiche · Ticket stationnement').waitFor();
  const text = (await page.locator('.kavori-workspace').textContent()) ?? '';
  await page.getByRole('button', { name: 'Fermer', exact: true }).click();
  await page.getByRole('button', { name: `Actions pour ${plate}` }).waitFor();
  return text;
}
