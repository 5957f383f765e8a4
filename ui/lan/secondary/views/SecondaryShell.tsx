// What the application root needs on a secondary device, in one place: the client's state for
// the shell (account, counts, connection), the banner, the join screen, the workspace gateways,
// and the links to the conflict dialog and the organisation record.
import type { ComponentChild } from 'preact';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { Dialog } from '../../../components/Dialog';
import { MODULES } from '../../../core/catalogue';
import { BareHeader } from '../../../components/BareHeader';
import type { RecordGateway } from '../../../workspace/record-gateway';
import type { Account } from '../../../security/accounts';
import type { QueueAction } from '../../../security/conflicts';
import type {
  ConflictChoice,
  PendingConflict,
  ResolveOutcome,
} from '../../../security/sync-package';
import type { Structure } from '../../../core/organisation';
import { JoinScreen } from './JoinScreen';
import { SecondaryBanner } from './SecondaryBanner';
import {
  TEXTS,
  unsentQuestion,
  waitingText,
  type SecondaryClient,
  type SecondaryState,
} from '../client';
import { anyContextCredentialHash } from '../../../platform/credential-hash/any-context';
import { hasWebCrypto } from '../../../platform/credential-hash/web-crypto';
import { prepareCredentialHashing } from '../../../platform/credential-hash/worker-pool';
import { deviceLabel } from '../detect';
import { secondaryGateway } from '../gateway';
import { countTables } from '../tables';
import { useSecondaryClient } from './use-secondary';

export interface SecondaryShell {
  client: SecondaryClient;
  state: SecondaryState;
  account: Account | undefined;
  connected: boolean;
  counts: Record<string, number>;
  /** Counts follow the tables by themselves. */
  recount: () => Promise<void>;
  resolveConflict: (conflict: PendingConflict, choice: ConflictChoice) => Promise<ResolveOutcome>;
  /** The lock action: the session ends and the server is told. */
  signOut: () => void;
  gateway: (store: string) => RecordGateway;
  banner: ComponentChild;
}

const noRecount = () => Promise.resolve();

export function useSecondaryShell(client: SecondaryClient | undefined): SecondaryShell | undefined {
  const state = useSecondaryClient(client);
  const gateways = useRef(new Map<string, RecordGateway>());
  // A sign-out that would leave changes unsent is asked first.
  const [asking, setAsking] = useState(false);
  const tables = state?.tables;
  const counts = useMemo(() => (tables ? countTables(tables, MODULES) : {}), [tables]);
  if (!client || !state) return undefined;
  const signOutNow = () => {
    setAsking(false);
    client.signOut(TEXTS.signedOut, true);
  };
  const signOut = () => (state.pending > 0 ? setAsking(true) : signOutNow());
  return {
    client,
    state,
    account: state.account,
    connected: state.connected,
    counts,
    recount: noRecount,
    resolveConflict: (conflict, choice) => client.resolveConflict(conflict, choice),
    signOut,
    gateway(store) {
      // One gateway per store for the page's life: the workspace reloads when it changes.
      let gateway = gateways.current.get(store);
      if (!gateway) gateways.current.set(store, (gateway = secondaryGateway(client, store)));
      return gateway;
    },
    banner: (
      <>
        <SecondaryBanner
          state={state}
          onSynchronise={() => void client.synchronise()}
          onSignOut={signOut}
          onDiscard={(op) => client.discard(op)}
          onReview={(op) => client.review(op)}
        />
        {asking && state.pending > 0 && (
          <Dialog
            label={TEXTS.unsentTitle}
            title={TEXTS.unsentTitle}
            onClose={() => setAsking(false)}
          >
            <p data-testid="question-deconnexion-wifi">{unsentQuestion(state.pending)}</p>
            <div class="kavori-actions">
              <button type="button" class="kavori-secondaire" onClick={() => setAsking(false)}>
                Rester connecté
              </button>
              <button type="button" class="kavori-destructif" onClick={signOutNow}>
                Se déconnecter quand même
              </button>
            </div>
          </Dialog>
        )}
      </>
    ),
  };
}

/**
 * Links the client to the shell: conflicts go to the conflict dialog (emptied at sign-out), the
 * organisation follows the snapshot, and each sign-in starts on the dashboard.
 */
export function useSecondaryLinks(
  shell: SecondaryShell | undefined,
  dispatchConflicts: (action: QueueAction) => void,
  setStructure: (structure: Structure) => void,
  goHome: () => void,
) {
  const client = shell?.client;
  useEffect(() => {
    if (!client) return;
    client.onConflicts = (conflicts) => dispatchConflicts({ type: 'ajouter', conflicts });
  }, [client, dispatchConflicts]);
  const structure = shell?.state.structure;
  useEffect(() => {
    if (structure) setStructure(structure);
  }, [structure, setStructure]);
  const accountId = shell?.account?.id;
  const signedIn = shell !== undefined && shell.account !== undefined;
  const home = useRef(goHome);
  home.current = goHome;
  useEffect(() => {
    if (!shell) return;
    if (signedIn) home.current();
    else dispatchConflicts({ type: 'vider' });
    // Only a change of account matters here.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [accountId, signedIn]);
}

/** The bare header above the join screen. */
export function SecondaryJoin({ shell }: { shell: SecondaryShell }) {
  const { client, state } = shell;
  // Hash workers get ready while the user types, where the page has no Web Crypto.
  useEffect(() => (hasWebCrypto() ? undefined : prepareCredentialHashing()), []);
  return (
    <>
      <BareHeader />
      <JoinScreen
        // A new sign-out reason starts the screen afresh.
        key={state.joinMessage}
        host={client.host}
        message={state.joinMessage}
        waiting={waitingText(client.waitingChanges())}
        api={client.api}
        deviceLabel={deviceLabel(navigator.userAgent)}
        hash={anyContextCredentialHash}
        onSignedIn={(token, compte, structure) => void client.signedIn(token, compte, structure)}
      />
    </>
  );
}
