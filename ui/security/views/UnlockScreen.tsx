import { useEffect, useRef, useState } from 'preact/hooks';
import { PRODUCT } from '../../platform/product';
import type { Account } from '../accounts';
import { PinInput } from '../../components/PinInput';
import { preselectedAccount, unlock } from '../session';

function pinStatus(count: number, checking: boolean): string {
  if (checking) return 'Vérification sécurisée…';
  if (count === 0) return 'Saisissez vos 6 chiffres';
  if (count < 6) return `${count} / 6 chiffres saisis`;
  return 'PIN complet — prêt à déverrouiller';
}

export function UnlockScreen(props: {
  accounts: Account[];
  reason: string;
  onUnlocked: (account: Account) => void;
}) {
  const active = props.accounts.filter((a) => a.actif === true);
  const [identifiant, setIdentifiant] = useState(
    preselectedAccount(props.accounts)?.identifiant ?? '',
  );
  const [pin, setPin] = useState('');
  const [error, setError] = useState('');
  const [checking, setChecking] = useState(false);
  const pinField = useRef<HTMLInputElement>(null);
  // The account is preselected: the PIN is what the user types first.
  useEffect(() => pinField.current?.focus(), []);

  const submit = async (event: Event) => {
    event.preventDefault();
    if (checking) return;
    setChecking(true);
    try {
      const result = await unlock(props.accounts, identifiant, pin);
      if (result.ok) {
        setError('');
        props.onUnlocked(result.account);
        return;
      }
      setError(result.message);
      if (result.clearPin) {
        setPin('');
        pinField.current?.focus();
      }
    } catch {
      setError('Vérification impossible sur cet appareil. Veuillez réessayer.');
    } finally {
      setChecking(false);
    }
  };

  return (
    <main class="kavori-carte-centrale">
      <form
        class="kavori-carte kavori-deverrouillage"
        onSubmit={submit}
        aria-label="Déverrouillage"
      >
        <img
          class="kavori-logo-app"
          src="./medias/logos/kavori-app.svg"
          alt=""
          width={48}
          height={48}
        />
        <h2 class="kavori-titre-ajuste">{PRODUCT.nom}</h2>
        <p class="kavori-sous-titre">
          {props.reason || 'Session verrouillée — Déverrouillage local par PIN'}
        </p>
        <label>
          Compte *
          {active.length > 1 ? (
            <select
              value={identifiant}
              onChange={(e) => {
                setIdentifiant((e.currentTarget as HTMLSelectElement).value);
                setError('');
              }}
            >
              {active.map((a) => (
                <option key={a.id} value={a.identifiant}>
                  {`${a.nom_complet} (${a.identifiant})`}
                </option>
              ))}
            </select>
          ) : (
            <input
              value={identifiant}
              autoComplete="username"
              onInput={(e) => {
                setIdentifiant((e.currentTarget as HTMLInputElement).value);
                setError('');
              }}
            />
          )}
        </label>
        <label>
          Code PIN (6 chiffres) *
          <PinInput
            inputRef={pinField}
            value={pin}
            placeholder="6 chiffres"
            autoComplete="current-password"
            onDigits={(digits) => {
              setPin(digits);
              setError('');
            }}
          />
        </label>
        <div class="kavori-pin-points" aria-hidden="true">
          {[0, 1, 2, 3, 4, 5].map((i) => (
            <span key={i} class={i < pin.length ? 'plein' : ''} />
          ))}
        </div>
        <p class="kavori-pin-etat" aria-live="polite">
          {pinStatus(pin.length, checking)}
        </p>
        {error && (
          <p class="kavori-erreur" role="alert">
            {error}
          </p>
        )}
        <button type="submit" class="kavori-primaire" disabled={checking} aria-busy={checking}>
          {checking ? 'Vérification...' : "Déverrouiller l'application"}
        </button>
      </form>
    </main>
  );
}
