import { useEffect, useState } from 'preact/hooks';
import { PRODUCT } from '../../platform/product';
import type { KavoriDatabase } from '../../core/database';
import { localStore, readKey, removeKey, writeKey } from '../../platform/storage';
import { errorText, logFailureDetail } from '../../platform/text';
import type { Account } from '../accounts';
import { PinInput } from '../../components/PinInput';
import { useSubmitOnce } from '../../components/use-submit-once';
import {
  ASSISTANT_DRAFT_KEY,
  OWNER_EXISTS_MESSAGE,
  checkAssistant,
  createOwner,
  parseAssistantDraft,
  type AssistantDraft,
  type AssistantField,
} from '../session';
import { COUNTRIES, countryOption, type Structure } from '../../core/organisation';

/**
 * The proposed identifiant is a suggestion: reaching the field selects it, so what is typed
 * replaces it instead of being added to it ("directionproprietaire"). The click that gives the
 * focus places the caret after the focus event: it selects the suggestion again as it ends.
 */
const SUGGESTION_REPLACED_BY_TYPING = {
  onFocus: (event: FocusEvent) => {
    const field = event.currentTarget as HTMLInputElement;
    field.select();
    field.dataset['selectionAuFocus'] = '1';
  },
  onMouseUp: (event: MouseEvent) => {
    const field = event.currentTarget as HTMLInputElement;
    if (field.dataset['selectionAuFocus'] === '1') {
      event.preventDefault();
      field.select();
    }
    delete field.dataset['selectionAuFocus'];
  },
  // Reached by the keyboard, no mouse-up follows: a later click places the caret as usual.
  onKeyDown: (event: KeyboardEvent) => {
    delete (event.currentTarget as HTMLInputElement).dataset['selectionAuFocus'];
  },
};

export function FirstRunAssistant(props: {
  db: KavoriDatabase;
  onCreated: (account: Account, structure: Structure) => void;
}) {
  const [draft, setDraft] = useState<AssistantDraft>(() =>
    parseAssistantDraft(readKey(localStore(), ASSISTANT_DRAFT_KEY)),
  );
  const [pin, setPin] = useState('');
  const [pinConfirmation, setPinConfirmation] = useState('');
  // A refusal about a field shows beside it, on its step; a failed creation under the form.
  const [error, setError] = useState<{ message: string; champ?: AssistantField }>({
    message: '',
  });
  useEffect(() => {
    if (error.champ) document.getElementById(`assistant-${error.champ}`)?.focus();
  }, [error]);
  const errorId = (champ: AssistantField) =>
    error.champ === champ ? `assistant-erreur-${champ}` : undefined;
  const fieldError = (champ: AssistantField) =>
    error.champ === champ && (
      <p id={errorId(champ)} class="kavori-erreur" role="alert">
        {error.message}
      </p>
    );
  const { busy, held, run } = useSubmitOnce();

  useEffect(() => {
    writeKey(localStore(), ASSISTANT_DRAFT_KEY, JSON.stringify(draft));
  }, [draft]);

  const set = (key: keyof AssistantDraft) => (event: Event) => {
    const value = (event.currentTarget as HTMLInputElement | HTMLSelectElement).value;
    setDraft((d) => ({ ...d, [key]: value }));
  };

  const submit = async (event: Event) => {
    event.preventDefault();
    if (held()) return;
    const check = checkAssistant({ ...draft, pin, pinConfirmation });
    if (!check.ok) {
      // Every field a refusal names is on the first step.
      setDraft((d) => (d.etape === 1 ? d : { ...d, etape: 1 }));
      setError({ message: check.message, champ: check.champ });
      return;
    }
    setError({ message: '' });
    await run(async () => {
      try {
        const account = await createOwner(props.db, check.identifiant, pin, check.structure);
        removeKey(localStore(), ASSISTANT_DRAFT_KEY);
        props.onCreated(account, check.structure);
      } catch (e) {
        setError({
          message:
            errorText(e) === OWNER_EXISTS_MESSAGE
              ? `${OWNER_EXISTS_MESSAGE} Rechargez la page pour le déverrouiller.`
              : logFailureDetail('Création du compte impossible. Veuillez réessayer.', e),
        });
      }
    });
  };

  return (
    <main class="kavori-carte-centrale">
      <form class="kavori-carte" onSubmit={submit} aria-label="Initialisation de l'appareil maître">
        <h2>{PRODUCT.nom}</h2>
        <p class="kavori-sous-titre">Initialisation de l'appareil maître</p>
        {draft.etape === 1 ? (
          <div class="kavori-champs">
            <label>
              Identifiant du Propriétaire *
              <input
                id="assistant-identifiant"
                value={draft.identifiant}
                onInput={set('identifiant')}
                autoComplete="username"
                aria-invalid={errorId('identifiant') ? 'true' : undefined}
                aria-describedby={errorId('identifiant')}
                {...SUGGESTION_REPLACED_BY_TYPING}
              />
            </label>
            {fieldError('identifiant')}
            <label>
              Nom de votre structure
              <input value={draft.nomOrganisme} onInput={set('nomOrganisme')} />
            </label>
            <label>
              Code PIN personnel (6 chiffres) *
              <PinInput
                id="assistant-pin"
                errorId={errorId('pin')}
                value={pin}
                onDigits={setPin}
                autoComplete="new-password"
              />
            </label>
            {fieldError('pin')}
            <label>
              Confirmer le code PIN *
              <PinInput
                id="assistant-pinConfirmation"
                errorId={errorId('pinConfirmation')}
                value={pinConfirmation}
                onDigits={setPinConfirmation}
                autoComplete="new-password"
              />
            </label>
            {fieldError('pinConfirmation')}
            <label>
              Pays et devise (CFA / RDC hors ligne) *
              <select value={draft.paysCode} onChange={set('paysCode')}>
                {COUNTRIES.map((c) => (
                  <option key={c.code} value={c.code}>
                    {countryOption(c)}
                  </option>
                ))}
              </select>
            </label>
          </div>
        ) : (
          <div class="kavori-champs">
            <label>
              Ville de signature
              <input value={draft.villeSignature} onInput={set('villeSignature')} />
            </label>
            <div class="kavori-rangee">
              <label style={{ flex: '60 1 0' }}>
                Nom complet du signataire
                <input value={draft.signataireNom} onInput={set('signataireNom')} />
              </label>
              <label style={{ flex: '40 1 0' }}>
                Fonction du signataire
                <input value={draft.signataireFonction} onInput={set('signataireFonction')} />
              </label>
            </div>
          </div>
        )}
        {error.message && !error.champ && (
          <p class="kavori-erreur" role="alert">
            {error.message}
          </p>
        )}
        <div class="kavori-actions">
          {draft.etape === 1 ? (
            <button
              type="button"
              class="kavori-secondaire"
              onClick={() => setDraft((d) => ({ ...d, etape: 2 }))}
            >
              Configurer ma structure
            </button>
          ) : (
            <button
              type="button"
              class="kavori-secondaire"
              onClick={() => setDraft((d) => ({ ...d, etape: 1 }))}
            >
              Précédent
            </button>
          )}
          <button type="submit" class="kavori-primaire" disabled={busy} aria-busy={busy}>
            {busy ? 'Création sécurisée du compte…' : 'Créer le compte et démarrer'}
          </button>
        </div>
      </form>
    </main>
  );
}
