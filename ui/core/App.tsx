import { useEffect, useState } from 'preact/hooks';
import { MODULES, PRODUCT } from './catalogue';
import { openDatabase, type KavoriDatabase } from './database';
import { countRecords, generateSamples } from './record-engine';

type Boot =
  | { state: 'chargement' }
  | { state: 'erreur'; message: string }
  | { state: 'pret'; db: KavoriDatabase; counts: Record<string, number> };

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function App() {
  const [boot, setBoot] = useState<Boot>({ state: 'chargement' });
  const [message, setMessage] = useState('');
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let cancelled = false;
    (async () => {
      try {
        const db = await openDatabase();
        const counts = await countRecords(db);
        if (!cancelled) setBoot({ state: 'pret', db, counts });
      } catch (error) {
        if (!cancelled) {
          setBoot({
            state: 'erreur',
            message: `Impossible d'ouvrir la base de données locale : ${errorText(error)}`,
          });
        }
      }
    })();
    return () => {
      cancelled = true;
    };
  }, []);

  if (boot.state === 'chargement')
    return <main class="kavori-boot">Chargement des données locales...</main>;
  if (boot.state === 'erreur')
    return (
      <main class="kavori-boot" role="alert">
        {boot.message}
      </main>
    );

  const loadSamples = async () => {
    setBusy(true);
    try {
      const created = await generateSamples(boot.db, 'proprietaire');
      setBoot({ ...boot, counts: await countRecords(boot.db) });
      setMessage(`${created} exemples créés.`);
    } catch (error) {
      setMessage(`Échec de la création des exemples : ${errorText(error)}`);
    } finally {
      setBusy(false);
    }
  };

  return (
    <main class="kavori-accueil">
      <header>
        <h1>{PRODUCT.nom}</h1>
        <p class="kavori-version">Version {PRODUCT.version}</p>
      </header>
      <h2>Tableau de bord</h2>
      <ul class="kavori-modules">
        {MODULES.map((m) => (
          <li key={m.id} data-testid={`compteur-${m.id}`}>
            <span class="kavori-module-nom">{m.nomCourt}</span>
            <span class="kavori-module-compte">{boot.counts[m.id] ?? 0}</span>
          </li>
        ))}
      </ul>
      <button type="button" onClick={loadSamples} disabled={busy}>
        {busy ? 'Création des exemples…' : 'Charger des exemples (5 modules)'}
      </button>
      {message && (
        <p class="kavori-message" role="status">
          {message}
        </p>
      )}
    </main>
  );
}
