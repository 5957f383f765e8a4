import type { ComponentChildren } from 'preact';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { PRODUCT } from '../../platform/product';
import type { KavoriDatabase } from '../../core/database';
import { onlyDigits } from '../../components/PinInput';
import { useSubmitOnce } from '../../components/use-submit-once';
import { COLLABORATOR_ROLE_OPTIONS, roleLabel, type Account } from '../accounts';
import { copyText } from '../../platform/clipboard';
import { makeQr } from '../qr-code';
import {
  consumeByCode,
  createCollaborator,
  invitationDestination,
  invitationMessage,
  inviteAgain,
  switchAccess,
  whatsappPrefill,
  type CollaboratorForm,
  type Invitation,
  type TeamChange,
  type TeamContext,
} from '../team';
import type { TeamAction, TeamState } from '../team-state';
import { sendWhatsApp } from '../../platform/whatsapp';
import '../../assets/team.css';

export interface EquipeScreenProps {
  db: KavoriDatabase;
  /** The signed-in account. */
  account: Account;
  accounts: Account[];
  /** The organisation's country, for the first value of the WhatsApp number. */
  paysCode: string;
  team: TeamState;
  dispatch: (action: TeamAction) => void;
  /** Base address of join links. */
  base: string;
  onAccountsChanged: () => void | Promise<void>;
  onChange?: (change: TeamChange) => void;
  /** The LAN sharing card, drawn at the top above the message line. */
  sharingCard?: ComponentChildren;
  /** The devices connected through LAN sharing, drawn under the message line. */
  sharingDevices?: ComponentChildren;
  /** The sync package buttons, drawn under the members table. */
  syncActions?: ComponentChildren;
}

export function EquipeScreen(props: EquipeScreenProps) {
  const { team, dispatch } = props;
  const [fields, setFields] = useState<CollaboratorForm>(() => ({
    nomComplet: '',
    identifiant: '',
    motDePasse: '',
    pin: '',
    role: 'operateur',
    telephone: whatsappPrefill(props.paysCode),
  }));
  const [typedCode, setTypedCode] = useState('');
  // One operation at a time; a second click while one runs does nothing.
  const submission = useSubmitOnce<'creation' | 'operation'>();
  const busy = submission.busyWith ?? '';
  const run = (kind: 'creation' | 'operation', work: () => Promise<void>) =>
    submission.run(work, kind);

  const context = (): TeamContext => ({
    invitations: team.invitations,
    base: props.base,
    actor: props.account.identifiant || 'proprietaire',
  });

  const set = (key: keyof CollaboratorForm) => (event: Event) => {
    const value = (event.currentTarget as HTMLInputElement | HTMLSelectElement).value;
    setFields((f) => ({ ...f, [key]: key === 'pin' ? onlyDigits(value) : value }));
  };

  const create = (event: Event) => {
    event.preventDefault();
    void run('creation', async () => {
      const result = await createCollaborator(props.db, fields, props.accounts, context());
      dispatch({ type: 'result', result });
      if (!result.ok) return;
      setFields((f) => ({ ...f, nomComplet: '', identifiant: '', motDePasse: '', pin: '' }));
      await props.onAccountsChanged();
      props.onChange?.('compte');
    });
  };

  const invite = (member: Account) =>
    void run('operation', async () => {
      const result = await inviteAgain(props.db, member, context());
      dispatch({ type: 'result', result });
      if (result.ok) props.onChange?.('invitation');
    });

  const toggle = (member: Account) =>
    void run('operation', async () => {
      const result = await switchAccess(props.db, member, context().actor);
      dispatch({ type: 'result', result });
      if (!result.ok) return;
      await props.onAccountsChanged();
      props.onChange?.('acces');
    });

  const check = (event: Event) => {
    event.preventDefault();
    void run('operation', async () => {
      const result = await consumeByCode(props.db, typedCode, context());
      dispatch({ type: 'result', result });
      if (!result.ok) return;
      setTypedCode('');
      props.onChange?.('invitation');
    });
  };

  return (
    <section class="kavori-equipe">
      {props.sharingCard}
      {team.message && (
        <p class="kavori-info" role="status" data-testid="message-equipe">
          {team.message}
        </p>
      )}
      {props.sharingDevices}

      <section class="kavori-carte">
        <h2>Créer un collaborateur &amp; générer son invitation (15 min)</h2>
        <form onSubmit={create} aria-label="Créer un collaborateur">
          <div class="kavori-grille-champs">
            <label>
              Nom complet *
              <input value={fields.nomComplet} onInput={set('nomComplet')} autoComplete="off" />
            </label>
            <label>
              Identifiant *
              <input
                value={fields.identifiant}
                onInput={set('identifiant')}
                autoComplete="off"
                autoCapitalize="none"
                spellcheck={false}
              />
            </label>
            <label>
              Mot de passe *
              <input
                type="password"
                placeholder="6 caractères min."
                value={fields.motDePasse}
                onInput={set('motDePasse')}
                autoComplete="new-password"
              />
            </label>
            <label>
              PIN (6 chiffres) *
              <input
                type="password"
                inputMode="numeric"
                maxLength={6}
                value={fields.pin}
                onInput={set('pin')}
                autoComplete="new-password"
              />
            </label>
            <label>
              Rôle
              <select value={fields.role} onChange={set('role')}>
                {COLLABORATOR_ROLE_OPTIONS.map((o) => (
                  <option key={o.role} value={o.role}>
                    {o.texte}
                  </option>
                ))}
              </select>
            </label>
            <label>
              N° WhatsApp
              <input type="tel" value={fields.telephone} onInput={set('telephone')} />
            </label>
            <label>
              Nom Wi-Fi
              <input
                value={team.wifiName}
                onInput={(e) =>
                  dispatch({ type: 'wifi', name: (e.currentTarget as HTMLInputElement).value })
                }
              />
            </label>
          </div>
          <div class="kavori-actions">
            <button
              type="submit"
              class="kavori-primaire"
              disabled={busy !== ''}
              aria-busy={busy === 'creation'}
            >
              {busy === 'creation'
                ? 'Création sécurisée du collaborateur…'
                : 'Créer collaborateur & invitation 15 min'}
            </button>
          </div>
        </form>

        {team.displayed && (
          <InvitationBlock
            invitation={team.displayed}
            wifiName={team.wifiName}
            senderName={props.account.nom_complet}
            onMessage={(message) => dispatch({ type: 'message', message })}
          />
        )}

        <form class="kavori-verification" onSubmit={check}>
          <h3>Vérifier un code d'invitation (15 minutes)</h3>
          <div class="kavori-rangee">
            <input
              aria-label="Code d'invitation à vérifier"
              inputMode="numeric"
              maxLength={6}
              placeholder="Code à 6 chiffres"
              value={typedCode}
              onInput={(e) => setTypedCode(onlyDigits((e.currentTarget as HTMLInputElement).value))}
            />
            <button type="submit" class="kavori-secondaire" disabled={busy !== ''}>
              Valider l'invitation
            </button>
          </div>
        </form>
      </section>

      <section class="kavori-carte">
        <div class="kavori-table-defilante">
          <table class="kavori-table" aria-label="Membres de l'équipe">
            <thead>
              <tr>
                <th>Identifiant</th>
                <th>Nom</th>
                <th>Rôle</th>
                <th>Premier accès</th>
                <th>Statut</th>
                <th>Actions</th>
              </tr>
            </thead>
            <tbody>
              {props.accounts.map((member) => (
                <MemberRow
                  key={member.id}
                  member={member}
                  busy={busy !== ''}
                  onInvite={() => invite(member)}
                  onToggle={() => toggle(member)}
                />
              ))}
            </tbody>
          </table>
        </div>
      </section>

      {props.syncActions && <section class="kavori-carte kavori-sync">{props.syncActions}</section>}
    </section>
  );
}

function MemberRow(props: {
  member: Account;
  busy: boolean;
  onInvite: () => void;
  onToggle: () => void;
}) {
  const m = props.member;
  const owner = m.role === 'proprietaire';
  const active = m.actif === true;
  return (
    <tr>
      <td>{m.identifiant}</td>
      <td>{m.nom_complet}</td>
      <td>{roleLabel(m.role)}</td>
      <td>
        {owner ? (
          '—'
        ) : m.premier_acces === true ? (
          <span class="kavori-badge kavori-badge-orange">À personnaliser</span>
        ) : (
          <span class="kavori-badge kavori-badge-vert">Personnalisé</span>
        )}
      </td>
      <td>
        {active ? (
          <span class="kavori-badge kavori-badge-vert">Actif</span>
        ) : (
          <span class="kavori-badge kavori-badge-rouge">Révoqué</span>
        )}
      </td>
      <td>
        {owner ? (
          <span class="kavori-muet">Maître</span>
        ) : (
          <div class="kavori-actions-ligne">
            {active && (
              <button
                type="button"
                class="kavori-secondaire"
                disabled={props.busy}
                onClick={props.onInvite}
              >
                Inviter (15 min)
              </button>
            )}
            <button
              type="button"
              class={active ? 'kavori-destructif' : 'kavori-secondaire'}
              disabled={props.busy}
              onClick={props.onToggle}
            >
              {active ? 'Révoquer' : 'Réactiver'}
            </button>
          </div>
        )}
      </td>
    </tr>
  );
}

/** The displayed invitation: code, link, message, its three buttons and its QR code. */
function InvitationBlock(props: {
  invitation: Invitation;
  wifiName: string;
  senderName: string;
  onMessage: (message: string) => void;
}) {
  const inv = props.invitation;
  const message = useMemo(
    () => invitationMessage(PRODUCT.nom, inv, props.wifiName, props.senderName),
    [inv, props.wifiName, props.senderName],
  );
  const qr = useMemo(() => makeQr(inv.lien_local, 200), [inv.lien_local]);
  // The text offered for a manual copy when the clipboard cannot take it.
  const [manual, setManual] = useState<string | undefined>();
  const manualRef = useRef<HTMLTextAreaElement>(null);

  useEffect(() => setManual(undefined), [inv.code, inv.lien_local]);
  useEffect(() => {
    if (manual === undefined) return;
    manualRef.current?.focus();
    manualRef.current?.select();
  }, [manual]);

  const copy = async (text: string, done: string, what: 'le lien' | 'le message') => {
    if (await copyText(text)) {
      setManual(undefined);
      props.onMessage(done);
      return;
    }
    setManual(text);
    props.onMessage(
      `Presse-papiers indisponible sur cette page : ${what} est sélectionné ci-dessous, copiez-le avec Ctrl+C.`,
    );
  };

  return (
    <div class="kavori-invitation" data-testid="bloc-invitation">
      <div class="kavori-invitation-texte">
        <p>
          Code d'invitation 15 minutes : <strong>{inv.code}</strong>
        </p>
        <p>
          Lien exact : <code class="kavori-lien">{inv.lien_local}</code>
        </p>
        <pre class="kavori-message-invitation">{message}</pre>
        <div class="kavori-actions">
          <button
            type="button"
            class="kavori-secondaire"
            onClick={() =>
              void copy(
                inv.lien_local,
                "Lien d'invitation exact copié dans le presse-papiers.",
                'le lien',
              )
            }
          >
            Copier le lien
          </button>
          <button
            type="button"
            class="kavori-secondaire"
            onClick={() =>
              void copy(message, "Message d'invitation copié dans le presse-papiers.", 'le message')
            }
          >
            Copier l'invitation
          </button>
          <button
            type="button"
            class="kavori-primaire"
            onClick={() =>
              void sendWhatsApp(message, invitationDestination(inv.telephone_whatsapp)).then((r) =>
                props.onMessage(r.message),
              )
            }
          >
            Envoyer sur WhatsApp
          </button>
        </div>
        {manual !== undefined && (
          <textarea
            ref={manualRef}
            class="kavori-copie-manuelle"
            aria-label="Texte à copier"
            readOnly
            rows={manual.includes('\n') ? 8 : 2}
            value={manual}
          />
        )}
      </div>
      <figure class="kavori-qr">
        <img src={qr} width={176} height={176} alt={`QR Code invitation ${inv.code}`} />
        <figcaption>Scanner pour rejoindre</figcaption>
      </figure>
    </div>
  );
}
