// What each screen of the main area draws and does on arrival. A new screen is one entry here
// (and its key and descriptor in the screen table); the shell checks rights before drawing it.
import type { ComponentChild } from 'preact';
import { AuditScreen } from './AuditScreen';
import { moduleOrFirst } from '../core/catalogue';
import { PRODUCT } from '../platform/product';
import type { KavoriDatabase } from '../core/database';
import type { ScreenKey } from './navigation';
import { useWorkspaceDocuments } from '../documents/views/workspace-documents';
import { Workspace, type ListContext } from '../workspace/views/Workspace';
import type { Account, Rights } from '../security/accounts';
import {
  BackupButtons,
  SyncPackageButtons,
  type DataProtection,
} from '../security/views/DataProtection';
import { EquipeScreen } from '../security/views/EquipeScreen';
import { ConnectedDevices, SharingCard } from '../lan/principal/views/SharingCard';
import type { LanSharing } from '../lan/principal/views/use-lan-sharing';
import { SettingsScreen } from '../security/views/SettingsScreen';
import { OrientationCard } from '../documents/views/OrientationCard';
import { invitationBase } from '../security/team';
import type { TeamAction, TeamState } from '../security/team-state';
import { HelpScreen } from '../training/views/HelpScreen';
import { TitleDialog } from '../training/views/TitleDialog';
import { TrainingScreen } from '../training/views/TrainingScreen';
import { Dashboard } from './Dashboard';
import { DashboardParkCards } from './DashboardParkCards';
import { CashCards } from '../workspace/views/CashCards';
import type { NavigationAction, NavigationState } from './navigation-state';
import type { useAudit } from './use-audit';
import type { useDisplay } from './use-display';
import type { useOrganisation } from './use-organisation';
import type { SampleAction } from './use-records';
import type { SecondaryShell } from '../lan/secondary/views/SecondaryShell';

/** A dialog drawn above the layout; the back request and Escape close it. */
export interface AppDialog {
  key: string;
  render: (close: () => void) => ComponentChild;
}

/** Everything a screen may read or ask of the shell. */
export interface ScreenContext {
  db: KavoriDatabase;
  account: Account;
  rights: Rights;
  secondary: boolean;
  phone: boolean;
  navigation: NavigationState;
  dispatch: (action: NavigationAction) => void;
  openModule: (moduleId: string) => void;
  goTo: (screen: ScreenKey, reset?: boolean) => void;
  organisation: ReturnType<typeof useOrganisation>;
  display: ReturnType<typeof useDisplay>;
  audit: ReturnType<typeof useAudit>;
  counts: Record<string, number>;
  recount: () => Promise<void>;
  samples: {
    busy: boolean;
    run: (action: SampleAction, report: (message: string, ok: boolean) => void) => void;
  };
  dashboardMessage: string;
  setDashboardMessage: (message: string) => void;
  training: boolean;
  setTraining: (on: boolean) => void;
  listContexts: Record<string, ListContext>;
  setListContext: (moduleId: string, context: ListContext) => void;
  showDialog: (dialog: AppDialog | undefined) => void;
  /** Every account, for the team screen; reread on arrival there and after each of its changes. */
  accounts: Account[];
  rereadAccounts: () => Promise<void>;
  /** The team screen's session state: invitations held in memory, the displayed one, messages. */
  team: TeamState;
  dispatchTeam: (action: TeamAction) => void;
  lanState: Record<string, unknown> | null;
  setLanState: (state: Record<string, unknown> | null) => void;
  /** LAN sharing of this principal device: the sharing card's status and actions. */
  sharing: LanSharing;
  /** Encrypted backups, sync packages and the conflict queue. */
  protection: DataProtection;
  /** The session with the principal device, on a secondary device. */
  lan?: SecondaryShell;
}

export interface ScreenView {
  render: (ctx: ScreenContext) => ComponentChild;
  /** Work done on arrival, from a menu or a button, or (`back` true) by the back request. */
  arrive?: (ctx: ScreenContext, back: boolean) => void;
}

export const SCREEN_VIEWS: Record<ScreenKey, ScreenView> = {
  accueil: {
    render: (ctx) => (
      <Dashboard
        structure={ctx.organisation.structure}
        account={ctx.account}
        rights={ctx.rights}
        secondary={ctx.secondary}
        phone={ctx.phone}
        {...(ctx.lan ? { lanConnected: ctx.lan.connected } : {})}
        counts={ctx.counts}
        loadingSamples={ctx.samples.busy}
        message={ctx.dashboardMessage}
        onLoadSamples={() =>
          // Success shows itself in the counts; only a failure needs words.
          ctx.samples.run('generate', (m, ok) => ctx.setDashboardMessage(ok ? '' : m))
        }
        onOpenModule={ctx.openModule}
        onHelp={() => ctx.goTo('aide')}
      >
        <CashCards
          db={ctx.db}
          user={ctx.account.identifiant}
          guard={ctx.account.nom_complet || ctx.account.identifiant}
          rights={ctx.rights}
          structure={ctx.organisation.structure}
          remote={ctx.lan?.gateway('caisse_parking')}
          readStore={ctx.lan ? (store) => ctx.lan!.gateway(store).load() : undefined}
        />
        <DashboardParkCards
          db={ctx.db}
          lan={ctx.lan}
          devise={ctx.organisation.structure.devise}
          organisation={ctx.organisation.structure.nomOrganisme}
          setListContext={ctx.setListContext}
          openModule={ctx.openModule}
        />
      </Dashboard>
    ),
    arrive: (ctx) => {
      ctx.setDashboardMessage('');
      void ctx.recount();
    },
  },
  module: {
    render: (ctx) => {
      const current = moduleOrFirst(ctx.navigation.moduleId);
      return (
        <Workspace
          module={current}
          db={ctx.db}
          account={{ identifiant: ctx.account.identifiant, role: ctx.account.role }}
          rights={ctx.rights}
          devise={ctx.organisation.structure.devise}
          organisation={ctx.organisation.structure}
          useDocuments={useWorkspaceDocuments}
          training={ctx.training}
          phone={ctx.phone}
          listContext={ctx.listContexts[current.id]}
          onListContext={(c) => ctx.setListContext(current.id, c)}
          onDirtyChange={(dirty) => ctx.dispatch({ type: 'formDirty', dirty })}
          onViewChange={(view) => ctx.dispatch({ type: 'workspaceView', view })}
          onDataChanged={() => void ctx.recount()}
          onTrainRequest={(id) => {
            ctx.dispatch({ type: 'selectModule', moduleId: id });
            ctx.setTraining(true);
          }}
          {...(ctx.lan
            ? {
                gateway: ctx.lan.gateway(current.table),
                readStore: (store: string) => ctx.lan!.gateway(store).load(),
              }
            : {})}
          onConflict={(conflict) =>
            ctx.protection.dispatchConflicts({ type: 'ajouter', conflicts: [conflict] })
          }
          conflictOpen={ctx.protection.queue.length > 0}
        />
      );
    },
  },
  parametres: {
    render: (ctx) => {
      const o = ctx.organisation;
      const d = ctx.display;
      return (
        <SettingsScreen
          structure={o.structure}
          onEdit={o.setStructure}
          onSave={(s, text) => void o.save(s, text)}
          message={o.message}
          onMessage={o.setMessage}
          phone={ctx.phone}
          preferences={d.preferences}
          onPreferences={d.setPreferences}
          onResetPreferences={d.resetPreferences}
          busy={ctx.samples.busy}
          onGenerateSamples={() => ctx.samples.run('generate', o.setMessage)}
          onRemoveSamples={() => ctx.samples.run('remove', o.setMessage)}
          backupActions={<BackupButtons protection={ctx.protection} />}
          orientationCard={<OrientationCard onMessage={o.setMessage} />}
        />
      );
    },
    arrive: (ctx) => ctx.organisation.setMessage(''),
  },
  equipe: {
    render: (ctx) => (
      <EquipeScreen
        db={ctx.db}
        account={ctx.account}
        accounts={ctx.accounts}
        paysCode={ctx.organisation.structure.paysCode}
        team={ctx.team}
        dispatch={ctx.dispatchTeam}
        base={invitationBase(ctx.lanState)}
        onAccountsChanged={ctx.rereadAccounts}
        onChange={ctx.sharing.teamChanged}
        sharingCard={<LanSharingCard ctx={ctx} />}
        sharingDevices={
          ctx.sharing.status.actif && (
            <ConnectedDevices
              sessions={ctx.sharing.status.sessions}
              onRevoke={(session) =>
                void ctx.sharing
                  .revoke(session, ctx.account.identifiant || 'proprietaire')
                  .then(
                    (outcome) =>
                      outcome && ctx.dispatchTeam({ type: 'message', message: outcome.message }),
                  )
              }
            />
          )
        }
        syncActions={<SyncPackageButtons protection={ctx.protection} />}
      />
    ),
    arrive: (ctx) => void ctx.rereadAccounts(),
  },
  journal: {
    render: (ctx) => (
      <AuditScreen
        entries={ctx.audit.entries}
        verification={ctx.audit.verification}
        verifying={ctx.audit.verifying}
        progress={ctx.audit.progress}
        onVerify={() => void ctx.audit.verify()}
      />
    ),
    // Read at each opening from a menu; the back request shows the list read before.
    arrive: (ctx, back) => {
      if (!back) void ctx.audit.load();
    },
  },
  formation: {
    render: (ctx) => (
      <TrainingScreen
        // A new learner (or a new arrival) reads the progress afresh.
        key={`${ctx.account.nom_complet}-${ctx.navigation.arrival.count}`}
        db={ctx.db}
        learner={ctx.account.nom_complet}
        onTrain={(moduleId) => {
          ctx.setTraining(true);
          ctx.openModule(moduleId);
        }}
        onOpenTitle={(request, onStatus) =>
          ctx.showDialog({
            key: 'titre-formation',
            render: (close) => (
              <TitleDialog request={request} onClose={close} onStatus={onStatus} />
            ),
          })
        }
      />
    ),
  },
  aide: {
    render: (ctx) => (
      <HelpScreen
        key={ctx.navigation.arrival.count}
        onOpenTraining={() => ctx.goTo('formation')}
        onOpenModule={ctx.openModule}
      />
    ),
  },
  apropos: {
    render: () => (
      <section class="kavori-carte kavori-apropos">
        <h2>À propos — {PRODUCT.nom}</h2>
        <p>Version publique {PRODUCT.version}</p>
        <p>{PRODUCT.finalite}</p>
      </section>
    ),
  },
};

/** The sharing card; a start rebuilds the displayed invitation's link on the server's address. */
function LanSharingCard({ ctx }: { ctx: ScreenContext }) {
  const lan = ctx.sharing;
  const toggle = async () => {
    const outcome = await lan.toggle(ctx.account.identifiant || 'proprietaire');
    if (!outcome) return;
    // Started: the displayed link follows the address the host bound (in memory only).
    if (outcome.status?.actif && outcome.status.url_base) {
      ctx.dispatchTeam({ type: 'base', base: outcome.status.url_base });
    }
    ctx.dispatchTeam({ type: 'message', message: outcome.message });
  };
  return (
    <SharingCard
      status={lan.status}
      switching={lan.switching}
      failures={lan.failures}
      kept={lan.kept.length}
      onReview={() => {
        // Those not already waiting in the dialog's queue (postponed ones) come back to it.
        const queued = new Set(ctx.protection.queue.map((c) => c.recu?.op_uuid));
        const again = lan.kept.filter((c) => !queued.has(c.recu?.op_uuid));
        ctx.protection.dispatchConflicts({ type: 'ajouter', conflicts: again });
      }}
      onToggle={() => void toggle()}
    />
  );
}
