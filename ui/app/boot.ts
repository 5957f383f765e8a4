// The boot sequence of the principal device: open the database, choose the account and the lock
// state, read the organisation, the invitations, the LAN server's state and the record counts.
import { useEffect, useState } from 'preact/hooks';
import { openDatabase, type KavoriDatabase } from '../core/database';
import { lanServerState } from '../platform/host-bridge';
import { countRecords } from '../core/record-engine/reads';
import { SESSION_KEY, readKey, sessionStore } from '../platform/storage';
import { logFailureDetail } from '../platform/text';
import type { Account } from '../security/accounts';
import { readInvitations, type Invitation } from '../security/team';
import { STARTUP_LOCK_REASON, readAccounts, resumableAccount } from '../security/session';
import { defaultStructure, readStructure, type Structure } from '../core/organisation';
import type { SessionState } from './session-state';
import { MODULES } from '../core/catalogue';
import type { SecondaryClient } from '../lan/secondary/client';
import { startSecondary } from '../lan/secondary/start';
import { countTables } from '../lan/secondary/tables';

export interface BootResult {
  db: KavoriDatabase;
  /** Served to a secondary device; the secondary client sets it when it takes over the page. */
  secondary: boolean;
  /** The session with the principal device, on a secondary device. */
  lan?: SecondaryClient;
  accounts: Account[];
  session: SessionState;
  structure: Structure;
  invitations: Invitation[];
  lanState: Record<string, unknown> | null;
  counts: Record<string, number>;
}

/** What the boot reads from outside the database; the page's own facilities by default. */
export interface BootSources {
  openDatabase(): Promise<KavoriDatabase>;
  sessionUid(): string | null;
  lanServerState(): Promise<Record<string, unknown> | null>;
  /** The secondary client when the page was served to a secondary device. */
  secondary?(): Promise<SecondaryClient | undefined>;
}

const pageSources: BootSources = {
  openDatabase: () => openDatabase(),
  sessionUid: () => readKey(sessionStore(), SESSION_KEY),
  lanServerState,
  secondary: startSecondary,
};

export async function bootApplication(sources: BootSources = pageSources): Promise<BootResult> {
  const lan = await sources.secondary?.();
  const db = await sources.openDatabase();
  if (lan) {
    // The data comes from the principal device; this device's database holds training only.
    const { account, structure, tables } = lan.getState();
    return {
      db,
      secondary: true,
      lan,
      accounts: [],
      session: { ...(account ? { account } : {}), locked: false, reason: '' },
      structure,
      invitations: [],
      lanState: null,
      counts: countTables(tables, MODULES),
    };
  }
  const accounts = await readAccounts(db);
  let session: SessionState = { locked: false, reason: '' };
  if (accounts.length > 0) {
    const resumed = resumableAccount(accounts, sources.sessionUid());
    session = resumed
      ? { account: resumed, locked: false, reason: '' }
      : { account: accounts[0], locked: true, reason: STARTUP_LOCK_REASON };
  }
  const structure = (await readStructure(db)) ?? defaultStructure();
  const invitations = await readInvitations(db);
  const lanState = await sources.lanServerState();
  const counts = await countRecords(db);
  return { db, secondary: false, accounts, session, structure, invitations, lanState, counts };
}

export type BootState =
  | { phase: 'loading' }
  | { phase: 'failed'; message: string }
  | { phase: 'ready'; result: BootResult };

export const BOOT_FAILURE_MESSAGE =
  "Impossible d'ouvrir la base de données locale. Fermez les autres fenêtres de l'application puis rechargez la page.";

/** Runs the boot sequence once, when the page loads. */
export function useBoot(sources?: BootSources): BootState {
  const [state, setState] = useState<BootState>({ phase: 'loading' });
  useEffect(() => {
    let cancelled = false;
    bootApplication(sources).then(
      (result) => {
        if (!cancelled) setState({ phase: 'ready', result });
      },
      (error: unknown) => {
        if (!cancelled) {
          setState({ phase: 'failed', message: logFailureDetail(BOOT_FAILURE_MESSAGE, error) });
        }
      },
    );
    return () => {
      cancelled = true;
    };
    // The boot runs once per page; its sources are fixed for the page's life.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return state;
}
