// The join screen of a secondary device: an invitation code, then the sign-in with the
// first-access personalisation. The rules live in secondary-join.ts; this draws them.
import { useState } from 'preact/hooks';
import { useSubmitOnce } from '../../../components/use-submit-once';
import { PRODUCT } from '../../../platform/product';
import { BrandMark } from '../../../components/BareHeader';
import { Icon } from '../../../components/Icon';
import { PinInput, onlyDigits } from '../../../components/PinInput';
import type { Json, LanApi } from '../api';
import type { HostInformation } from '../detect';
import {
  DIRECT_SIGN_IN,
  EMPTY_FIELDS,
  submitInviteCode,
  submitSignIn,
  type AccountFacts,
  type Hasher,
  type SignInFields,
} from '../join';
import '../../../assets/secondary.css';

export interface JoinScreenProps {
  host: HostInformation;
  /** The reason of the last sign-out, shown in the error line at first. */
  message: string;
  /** Who has changes waiting on this browser, when someone has. */
  waiting?: string;
  api: Pick<LanApi, 'join' | 'salt' | 'login'>;
  deviceLabel: string;
  hash: Hasher;
  onSignedIn: (token: string, compte: Json, structure?: Json) => void;
}

type Tab = 'invitation' | 'connexion';

export function JoinScreen(props: JoinScreenProps) {
  const [tab, setTab] = useState<Tab>('invitation');
  const [code, setCode] = useState(onlyDigits(props.host.invite));
  const [facts, setFacts] = useState<AccountFacts>(DIRECT_SIGN_IN);
  const [fields, setFields] = useState<SignInFields>(EMPTY_FIELDS);
  const [info, setInfo] = useState('');
  const [error, setError] = useState(props.message);
  const submission = useSubmitOnce<'code' | 'connexion'>();
  const busy = submission.busyWith ?? '';

  const field = (key: keyof SignInFields) => (value: string) => {
    setFields((f) => ({ ...f, [key]: value }));
  };

  const openDirect = () => {
    setTab('connexion');
    setFacts((f) => ({ ...f, sel: '', code: '', premierAcces: false, aMotDePasse: true }));
    setError('');
  };

  /** Runs one submission at a time (a second click while it works does nothing). */
  const submitting =
    (kind: 'code' | 'connexion', work: () => Promise<void>) => async (event: Event) => {
      event.preventDefault();
      await submission.run(work, kind);
    };

  const validateCode = submitting('code', async () => {
    const outcome = await submitInviteCode(props.api, code, props.deviceLabel);
    if (!outcome.ok) return setError(outcome.message);
    setError('');
    setFacts(outcome.facts);
    setFields({ ...EMPTY_FIELDS, identifiant: outcome.facts.identifiant });
    setInfo(outcome.info);
    setTab('connexion');
  });

  const signIn = submitting('connexion', async () => {
    const outcome = await submitSignIn(
      { api: props.api, hash: props.hash, deviceLabel: props.deviceLabel },
      fields,
      facts,
    );
    if (!outcome.ok) {
      setFacts(outcome.facts);
      return setError(outcome.message);
    }
    setError('');
    props.onSignedIn(outcome.token, outcome.compte, outcome.structure);
  });

  const first = facts.premierAcces;
  return (
    <main class="kavori-carte-centrale">
      <section class="kavori-carte kavori-rejoindre" data-testid="ecran-rejoindre-equipe">
        <div class="kavori-rejoindre-logos">
          <img src="./favicon.svg" alt="" width={40} height={40} />
          <BrandMark className="kavori-rejoindre-marque" />
        </div>
        <h2>{tab === 'invitation' ? "Rejoindre l'équipe" : 'Connexion collaborateur'}</h2>
        <p class="kavori-sous-titre">
          {PRODUCT.nom} · {props.host.structure_nom || "Réseau Wi-Fi local de l'équipe"}
        </p>
        <div class="kavori-onglets" role="tablist">
          <button
            type="button"
            role="tab"
            aria-selected={tab === 'invitation'}
            data-testid="onglet-rejoindre-invite"
            onClick={() => setTab('invitation')}
          >
            <Icon name="equipe" /> Code d'invitation (15 min)
          </button>
          <button
            type="button"
            role="tab"
            aria-selected={tab === 'connexion'}
            data-testid="onglet-connexion-directe"
            onClick={openDirect}
          >
            <Icon name="cadenas" /> Connexion directe
          </button>
        </div>
        {props.waiting && (
          <p class="kavori-info" data-testid="attente-rejoindre">
            {props.waiting}
          </p>
        )}
        <p class="kavori-info" data-testid="info-rejoindre" hidden={info === ''}>
          {info}
        </p>
        <p class="kavori-erreur" data-testid="erreur-rejoindre" role="alert">
          {error}
        </p>

        {tab === 'invitation' ? (
          <form key="invitation" class="kavori-champs" onSubmit={(e) => void validateCode(e)}>
            <p>
              Saisissez le code d'invitation à 6 chiffres (valable 15 minutes) communiqué par le
              Propriétaire de l'appareil maître.
            </p>
            <label>
              Code d'invitation à 6 chiffres *
              <input
                inputMode="numeric"
                autoComplete="one-time-code"
                maxLength={6}
                placeholder="000000"
                value={code}
                onInput={(e) => {
                  const input = e.currentTarget;
                  const digits = onlyDigits(input.value);
                  if (input.value !== digits) input.value = digits;
                  setCode(digits);
                }}
              />
            </label>
            <button
              type="submit"
              class="kavori-primaire"
              disabled={busy !== ''}
              aria-busy={busy === 'code'}
            >
              {busy === 'code' ? 'Vérification en cours...' : "Valider le code d'invitation"}
            </button>
          </form>
        ) : (
          // Its own key: the code field's limits must not be carried over to the identifier field.
          <form key="connexion" class="kavori-champs" onSubmit={(e) => void signIn(e)}>
            {facts.nom && (
              <p>
                Collaborateur : <strong>{facts.nom}</strong>
              </p>
            )}
            <label>
              Identifiant collaborateur *
              <input
                value={fields.identifiant}
                readOnly={facts.code !== ''}
                autoComplete="username"
                autoCapitalize="none"
                onInput={(e) => {
                  field('identifiant')(e.currentTarget.value);
                  if (facts.code === '') setFacts((f) => ({ ...f, sel: '' }));
                }}
              />
            </label>
            {facts.aMotDePasse && (
              <label>
                {first
                  ? 'Mot de passe initial (remis par le Propriétaire) *'
                  : 'Mot de passe personnel *'}
                <input
                  type="password"
                  autoComplete="current-password"
                  value={fields.motDePasse}
                  onInput={(e) => field('motDePasse')(e.currentTarget.value)}
                />
              </label>
            )}
            <label>
              {first ? 'Code PIN initial à 6 chiffres *' : 'Code PIN personnel à 6 chiffres *'}
              <PinInput
                value={fields.pin}
                placeholder="6 chiffres"
                autoComplete="current-password"
                onDigits={field('pin')}
              />
            </label>
            {first && (
              <fieldset
                class="kavori-premier-acces"
                data-testid="bloc-personnalisation-premier-acces"
              >
                <legend>Premier accès — Personnalisation obligatoire</legend>
                <label>
                  Nouveau mot de passe personnel (6+ car.) *
                  <input
                    type="password"
                    autoComplete="new-password"
                    value={fields.nouveauMdp}
                    onInput={(e) => field('nouveauMdp')(e.currentTarget.value)}
                  />
                </label>
                <label>
                  Confirmer le nouveau mot de passe *
                  <input
                    type="password"
                    autoComplete="new-password"
                    value={fields.confirmationMdp}
                    onInput={(e) => field('confirmationMdp')(e.currentTarget.value)}
                  />
                </label>
                <label>
                  Nouveau PIN (6 chiffres) *
                  <PinInput
                    value={fields.nouveauPin}
                    autoComplete="new-password"
                    onDigits={field('nouveauPin')}
                  />
                </label>
                <label>
                  Confirmer le nouveau PIN *
                  <PinInput
                    value={fields.confirmationPin}
                    autoComplete="new-password"
                    onDigits={field('confirmationPin')}
                  />
                </label>
              </fieldset>
            )}
            <button
              type="submit"
              class="kavori-primaire"
              disabled={busy !== ''}
              aria-busy={busy === 'connexion'}
            >
              <Icon name="cadenas" />{' '}
              {busy === 'connexion'
                ? 'Authentification sécurisée...'
                : first
                  ? "Enregistrer mes accès et ouvrir l'application"
                  : "Se connecter à l'équipe"}
            </button>
          </form>
        )}
      </section>
    </main>
  );
}
