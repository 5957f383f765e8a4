import { describe, expect, it } from 'vitest';
import { detectSecondary, deviceLabel, type PageFacts } from './detect';
import type { InfoAnswer } from './api';

const principal: InfoAnswer = {
  reached: true,
  json: true,
  body: {
    mode_principal: true,
    app_nom: 'KAVORI',
    app_version: '1.0.1',
    structure_nom: 'Parking Océan',
    revision: 7,
  },
};
const unreachable: InfoAnswer = { reached: false, json: false };
const htmlPage: InfoAnswer = { reached: true, json: false };
const notPrincipal: InfoAnswer = { reached: true, json: true, body: { mode_principal: false } };

const page = (
  path: string,
  hostMarker: boolean,
  hostBridge = false,
  sessionToken = false,
): PageFacts => ({
  href: `http://kavori-maitre.lan:47820${path}`,
  hostMarker,
  hostBridge,
  sessionToken,
});

describe('detecting a secondary device', () => {
  it.each([
    ['the desktop window', page('/index.html', false, true), principal, false, false],
    [
      'the desktop window opened on a join link',
      page('/rejoindre-equipe?invite=123456', false, true),
      principal,
      true,
      true,
    ],
    ['a browser page without the marker', page('/', false), principal, false, false],
    ['the LAN page with the marker', page('/', true), principal, true, true],
    ['the LAN page whose server no longer answers', page('/', true), unreachable, false, true],
    [
      'the LAN page reloaded by a signed-in tab while the server does not answer',
      page('/', true, false, true),
      unreachable,
      true,
      true,
    ],
    [
      'a session token in a page the LAN server did not serve',
      page('/', false, false, true),
      unreachable,
      false,
      false,
    ],
    [
      'an invitation link whose server does not answer',
      page('/?invite=123456', true),
      unreachable,
      true,
      true,
    ],
    [
      'the join path whose server does not answer',
      page('/rejoindre-equipe', false),
      unreachable,
      true,
      true,
    ],
    [
      'the join path answered by something that is not JSON',
      page('/rejoindre-equipe', true),
      htmlPage,
      false,
      true,
    ],
    [
      'a server that is not a principal device, with a code',
      page('/?invite=1', true),
      notPrincipal,
      true,
      true,
    ],
    [
      'a server that is not a principal device, without a code',
      page('/', true),
      notPrincipal,
      false,
      true,
    ],
  ])('%s', async (_name, facts, info, secondary, asked) => {
    let calls = 0;
    const result = await detectSecondary(facts, {
      info: async () => {
        calls += 1;
        return info;
      },
    });
    expect(result.secondary).toBe(secondary);
    expect(calls).toBe(asked ? 1 : 0);
  });

  it('keeps the invitation code of the address and the host information', async () => {
    const result = await detectSecondary(page('/rejoindre-equipe?invite=%20654321%20', true), {
      info: async () => principal,
    });
    expect(result).toEqual({
      secondary: true,
      host: {
        app_nom: 'KAVORI',
        app_version: '1.0.1',
        structure_nom: 'Parking Océan',
        revision: 7,
        invite: '654321',
      },
    });
  });
});

describe('the device label', () => {
  it.each([
    ['Mozilla/5.0 (Linux; ANDROID 14; Pixel 8)', 'Téléphone / Tablette Android'],
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)', 'iPhone / iPad'],
    ['Mozilla/5.0 (iPad; CPU OS 16_0 like Mac OS X)', 'iPhone / iPad'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'Ordinateur Windows'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'Ordinateur Mac'],
    ['Mozilla/5.0 (X11; Linux x86_64)', 'Navigateur collaborateur'],
  ])('%s → %s', (userAgent, label) => {
    expect(deviceLabel(userAgent)).toBe(label);
  });
});
