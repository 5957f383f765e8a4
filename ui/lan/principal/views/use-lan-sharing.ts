// The principal device's LAN sharing as the shell uses it: one publisher for the page, the
// pull-and-publish step every 2 seconds while sharing is on, a prompt publication after a change
// here, and the sharing card's actions.
import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { KavoriDatabase } from '../../../core/database';
import { subscribeToChanges } from '../../../core/record-changes';
import { useSubmitOnce } from '../../../components/use-submit-once';
import type { TeamChange } from '../../../security/team';
import type { Structure } from '../../../core/organisation';
import type { Invitation } from '../../../security/team';
import {
  lanCommands,
  parseStatus,
  type LanCommands,
  type LanSession,
  type LanStatus,
} from '../host-lan';
import { LanPublisher, type FailedMutation, type Outcome } from '../publisher';
import { readHeldConflicts } from '../received-conflicts';
import type { PendingConflict } from '../../../core/record-engine/records';

export const STEP_INTERVAL_MS = 2000;
/** Changes arrive in bursts (a batch import, several stores at once): they go out together. */
const PROMPT_DELAY_MS = 150;

export interface LanSharingOptions {
  db: KavoriDatabase;
  /** The LAN status as the shell keeps it (read from the host at start-up). */
  status: Record<string, unknown> | null;
  setStatus: (status: LanStatus) => void;
  structure: Structure;
  invitations: readonly Invitation[];
  onAccounts: () => void | Promise<void>;
  onInvitations: (list: Invitation[]) => void;
  onApplied: () => void;
  /** Received changes kept for the owner: those of a step, and at start those stored before. */
  onConflicts: (list: PendingConflict[]) => void;
  lan?: LanCommands;
}

export interface LanSharing {
  status: LanStatus;
  hasHost: boolean;
  /** Start or stop is under way. */
  switching: boolean;
  failures: FailedMutation[];
  /** Received changes kept for the owner to settle, as stored. */
  kept: PendingConflict[];
  /** Nothing when a switch is already under way (a second click). */
  toggle(actor: string): Promise<(Outcome & { status?: LanStatus }) | undefined>;
  /** Nothing when this device's revocation is already under way. */
  revoke(session: LanSession, actor: string): Promise<Outcome | undefined>;
  /** The Équipe screen's `onChange`: the server learns the team change before the next tick. */
  teamChanged(change: TeamChange): void;
}

export function useLanSharing(options: LanSharingOptions): LanSharing {
  const latest = useRef(options);
  latest.current = options;
  const status = useMemo(() => parseStatus(options.status), [options.status]);
  const statusRef = useRef(status);
  statusRef.current = status;
  const [failures, setFailures] = useState<FailedMutation[]>([]);
  const [kept, setKept] = useState<PendingConflict[]>([]);

  const keptRef = useRef(kept);
  keptRef.current = kept;
  const readKept = useCallback(async () => {
    try {
      const list = await readHeldConflicts(options.db);
      setKept((before) => (before.length === 0 && list.length === 0 ? before : list));
      return list;
    } catch (error) {
      console.error('Conflits Wi-Fi en attente illisibles :', error);
      return [];
    }
  }, [options.db]);

  const publisher = useMemo(
    () =>
      new LanPublisher({
        db: options.db,
        lan: options.lan ?? lanCommands(),
        sources: () => ({
          structure: latest.current.structure,
          invitations: latest.current.invitations,
        }),
        status: () => statusRef.current,
        onStatus: (next) => {
          statusRef.current = next;
          latest.current.setStatus(next);
        },
        onAccounts: () => latest.current.onAccounts(),
        onInvitations: (list) => latest.current.onInvitations(list),
        onApplied: () => latest.current.onApplied(),
        onConflicts: (list) => {
          latest.current.onConflicts(list);
          void readKept();
        },
        onFailures: (list) =>
          setFailures((before) => (before.length === 0 && list.length === 0 ? before : list)),
      }),
    // One publisher per page and database.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [options.db],
  );

  useEffect(() => publisher.watchChanges(), [publisher]);

  // Changes kept before a reload (or a crash) wait for the owner again; the list follows their
  // settling (which writes the record).
  useEffect(() => {
    if (!publisher.hasHost()) return undefined;
    void readKept().then((list) => {
      if (list.length > 0) latest.current.onConflicts(list);
    });
    return subscribeToChanges(() => {
      if (keptRef.current.length > 0) void readKept();
    });
  }, [publisher, readKept]);

  const active = status.actif;
  useEffect(() => {
    if (!active) return undefined;
    let prompt: ReturnType<typeof setTimeout> | undefined;
    const stopListening = subscribeToChanges(() => {
      prompt ??= setTimeout(() => {
        prompt = undefined;
        void publisher.publishNow();
      }, PROMPT_DELAY_MS);
    });
    void publisher.step();
    const timer = setInterval(() => void publisher.step(), STEP_INTERVAL_MS);
    return () => {
      clearInterval(timer);
      if (prompt !== undefined) clearTimeout(prompt);
      stopListening();
    };
  }, [active, publisher]);

  // Guards read at the click itself: a second click comes before the button is drawn disabled.
  const { busy: switching, run: switchOnce } = useSubmitOnce();
  const toggle = useCallback(
    (actor: string) => switchOnce(() => publisher.toggle(actor)),
    [publisher, switchOnce],
  );

  const revoking = useRef(new Set<string>());
  const revoke = useCallback(
    async (session: LanSession, actor: string) => {
      if (revoking.current.has(session.token)) return undefined;
      revoking.current.add(session.token);
      try {
        return await publisher.revoke(session, actor);
      } finally {
        revoking.current.delete(session.token);
      }
    },
    [publisher],
  );

  const teamChanged = useCallback(
    (change: TeamChange) => {
      publisher.tracker.noteTeam();
      void publisher.publishNow().then(() => {
        if (change === 'acces') void publisher.step();
      });
    },
    [publisher],
  );

  return {
    status,
    hasHost: publisher.hasHost(),
    switching,
    failures,
    kept,
    toggle,
    revoke,
    teamChanged,
  };
}
