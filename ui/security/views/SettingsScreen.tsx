import type { ComponentChildren } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import type { FormPreferences } from '../../core/display-preferences';
import {
  COUNTRIES,
  countryOf,
  countryOption,
  readImageFile,
  withCountry,
  type Structure,
} from '../../core/organisation';

export const DEFAULT_SAVE_MESSAGE = 'Identité et préférences documentaires enregistrées.';

type Visual = {
  image: 'logoDataUrl' | 'signatureDataUrl' | 'cachetDataUrl';
  flag: 'afficherLogo' | 'apposerSignature' | 'apposerCachet';
};

const VISUALS: (Visual & {
  importText: string;
  flagText: string;
  previewText: string;
  previewClass: string;
})[] = [
  {
    image: 'logoDataUrl',
    flag: 'afficherLogo',
    importText: 'Importer mon logo',
    flagText: 'Afficher mon logo sur les PDF',
    previewText: 'Aperçu logo',
    previewClass: 'logo',
  },
  {
    image: 'signatureDataUrl',
    flag: 'apposerSignature',
    importText: 'Importer ma signature',
    flagText: 'Apposer ma signature',
    previewText: 'Aperçu signature',
    previewClass: 'signature',
  },
  {
    image: 'cachetDataUrl',
    flag: 'apposerCachet',
    importText: 'Importer mon cachet',
    flagText: 'Apposer mon cachet',
    previewText: 'Aperçu cachet',
    previewClass: 'cachet',
  },
];

export function SettingsScreen(props: {
  structure: Structure;
  onEdit: (structure: Structure) => void;
  onSave: (structure: Structure, message?: string) => void;
  message: string;
  onMessage: (message: string) => void;
  phone: boolean;
  preferences: FormPreferences;
  onPreferences: (prefs: FormPreferences) => void;
  onResetPreferences: () => void;
  busy: boolean;
  onGenerateSamples: () => void;
  onRemoveSamples: () => void;
  /** The encrypted backup (and, until the team screen takes them, sync package) buttons. */
  backupActions?: ComponentChildren;
  /** The documents' orientation card (from the documents feature). */
  orientationCard?: ComponentChildren;
}) {
  const s = props.structure;
  const unit = props.phone ? 'dp' : 'px';
  // A message answers a button that may sit far down the page: bring it into view.
  const messageCard = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (props.message) messageCard.current?.scrollIntoView({ block: 'nearest' });
  }, [props.message]);
  const edit = (key: keyof Structure) => (event: Event) =>
    props.onEdit({
      ...s,
      [key]: (event.currentTarget as HTMLInputElement | HTMLTextAreaElement).value,
    });

  const importVisual = async (visual: Visual, input: HTMLInputElement) => {
    const file = input.files?.[0];
    input.value = '';
    if (!file) return;
    const reading = await readImageFile(file);
    if (!reading.ok) {
      props.onMessage(reading.message);
      return;
    }
    props.onSave(
      { ...s, [visual.image]: reading.dataUrl, [visual.flag]: true },
      'Visuel importé et activé pour vos documents A4.',
    );
  };

  return (
    <section class="kavori-parametres">
      {props.phone && (
        <nav class="kavori-ancres" aria-label="Rubriques des paramètres">
          <a href="#parametres-identite">Identité</a>
          <a href="#parametres-visuels">Visuels A4</a>
          <a href="#param-orientation">Orientation</a>
          <a href="#parametres-affichage">Affichage</a>
        </nav>
      )}
      {props.message && (
        <div ref={messageCard} class="kavori-message-carte" role="status">
          <p>{props.message}</p>
          <button type="button" class="kavori-secondaire" onClick={() => props.onMessage('')}>
            Fermer
          </button>
        </div>
      )}
      <form
        id="parametres-identite"
        class="kavori-carte"
        onSubmit={(e) => {
          e.preventDefault();
          props.onSave(s);
        }}
      >
        <h3>Identité de votre entreprise et documents A4</h3>
        <div class="kavori-grille-champs">
          <label>
            Entreprise *
            <input value={s.nomOrganisme} onInput={edit('nomOrganisme')} />
          </label>
          <label>
            Pays & devise
            <select
              value={countryOf(s.paysCode).code}
              onChange={(e) =>
                props.onEdit(withCountry(s, (e.currentTarget as HTMLSelectElement).value))
              }
            >
              {COUNTRIES.map((c) => (
                <option key={c.code} value={c.code}>
                  {countryOption(c)}
                </option>
              ))}
            </select>
          </label>
          <label>
            Ville signature
            <input value={s.villeSignature} onInput={edit('villeSignature')} />
          </label>
          <label>
            Fonction
            <input value={s.signataireFonction} onInput={edit('signataireFonction')} />
          </label>
          <label>
            Signataire
            <input value={s.signataireNom} onInput={edit('signataireNom')} />
          </label>
          <label class="kavori-pleine-largeur">
            Mentions en-tête A4
            <textarea rows={3} value={s.mentionsDroite} onInput={edit('mentionsDroite')} />
          </label>
        </div>
        <button type="submit" class="kavori-primaire">
          Enregistrer l'identité
        </button>
      </form>

      <div id="parametres-visuels" class="kavori-carte">
        <h3>Logo, signature et cachet client sur vos documents A4 (UNI-17)</h3>
        <p class="kavori-aide-champ">PNG, JPEG ou WebP, 2 Mo max.</p>
        {VISUALS.map((v) => (
          <div key={v.image} class="kavori-visuel">
            <label class="kavori-bouton-fichier">
              {v.importText}
              <input
                type="file"
                accept="image/png,image/jpeg,image/webp"
                onChange={(e) => void importVisual(v, e.currentTarget as HTMLInputElement)}
              />
            </label>
            <label class="kavori-case">
              <input
                type="checkbox"
                checked={s[v.flag] === true}
                onChange={(e) =>
                  props.onSave({ ...s, [v.flag]: (e.currentTarget as HTMLInputElement).checked })
                }
              />
              {v.flagText}
            </label>
            {typeof s[v.image] === 'string' && s[v.image] && (
              <img
                class={`kavori-apercu-${v.previewClass}`}
                src={s[v.image] as string}
                alt={v.previewText}
              />
            )}
          </div>
        ))}
        <button
          type="button"
          class="kavori-secondaire"
          onClick={() =>
            props.onSave(
              { ...s, apposerSignature: false, apposerCachet: false },
              'Retour au manuscrit activé : vos documents laissent un espace libre pour signature manuelle.',
            )
          }
        >
          Retour au manuscrit
        </button>
      </div>

      {props.orientationCard}

      <div id="parametres-affichage" class="kavori-carte">
        <h3>Affichage des formulaires, sauvegardes chiffrées et exemples</h3>
        <label>
          {`Hauteur (${props.preferences.hauteurChampPx} ${unit})`}
          <input
            type="range"
            min={40}
            max={56}
            value={props.preferences.hauteurChampPx}
            onInput={(e) =>
              props.onPreferences({
                ...props.preferences,
                hauteurChampPx: Number((e.currentTarget as HTMLInputElement).value),
              })
            }
          />
        </label>
        <label>
          {`Écart libellé (${props.preferences.espacementLibellePx} ${unit})`}
          <input
            type="range"
            min={2}
            max={16}
            value={props.preferences.espacementLibellePx}
            onInput={(e) =>
              props.onPreferences({
                ...props.preferences,
                espacementLibellePx: Number((e.currentTarget as HTMLInputElement).value),
              })
            }
          />
        </label>
        <div class="kavori-apercu-formulaire">
          <p>Aperçu immédiat (mémorisé pour votre compte)</p>
          <label class="kavori-champ">
            Exemple de libellé
            <input
              readOnly
              value={
                props.phone
                  ? 'Saisie 40 dp / 2 dp — compacte et confortable'
                  : 'Saisie confortable 16 px — hauteur et espacement appliqués'
              }
            />
          </label>
        </div>
        <button type="button" class="kavori-secondaire" onClick={props.onResetPreferences}>
          {props.phone ? 'Rétablir par défaut (40 dp / 2 dp)' : 'Rétablir les valeurs par défaut'}
        </button>
        <div class="kavori-actions">
          <button
            type="button"
            class="kavori-secondaire"
            disabled={props.busy}
            onClick={props.onGenerateSamples}
          >
            Générer des exemples
          </button>
          <button
            type="button"
            class="kavori-destructif"
            disabled={props.busy}
            onClick={props.onRemoveSamples}
          >
            Effacer les exemples
          </button>
        </div>
        {props.backupActions}
      </div>
    </section>
  );
}
