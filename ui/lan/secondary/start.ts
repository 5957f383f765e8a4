// The first step of the boot on any page: recognise a secondary device and, when it is one,
// make its client and resume the session this tab kept.
import { hasHost } from '../../platform/host-bridge';
import { hostCookies } from '../../platform/host-cookies';
import { localStore, readKey, sessionStore } from '../../platform/storage';
import { createLanApi } from './api';
import { SecondaryClient, TOKEN_KEY } from './client';
import { installRandomUuid } from './random-uuid';
import { detectSecondary, readPageFacts } from './detect';

export async function startSecondary(): Promise<SecondaryClient | undefined> {
  const api = createLanApi();
  const kept = readKey(sessionStore(), TOKEN_KEY) !== null;
  const detection = await detectSecondary(readPageFacts(hasHost(), kept), api);
  if (!detection.secondary) return undefined;
  installRandomUuid();
  const client = new SecondaryClient(detection.host, {
    api,
    session: sessionStore(),
    local: localStore(),
    shared: hostCookies(),
  });
  await client.resume();
  return client;
}
