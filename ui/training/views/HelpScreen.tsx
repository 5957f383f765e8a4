// The offline help: a getting-started topic and one guide per module, generated from the catalogue.
import { useState } from 'preact/hooks';
import { MODULES } from '../../core/catalogue';
import { Icon } from '../../components/Icon';
import '../../assets/training.css';
import {
  START_CARDS,
  START_LABEL,
  START_TOPIC,
  moduleTopic,
  topicLabel,
  type Segment,
} from '../help-topics';
import { ISSUER } from '../issuer';

const Segments = ({ parts }: { parts: readonly Segment[] }) => (
  <>{parts.map((s, i) => (s.bold ? <strong key={i}>{s.text}</strong> : s.text))}</>
);

export function HelpScreen(props: {
  onOpenTraining: () => void;
  onOpenModule: (moduleId: string) => void;
}) {
  // Held only while the screen is shown: each opening starts on the getting-started topic.
  const [topic, setTopic] = useState(START_TOPIC);
  const module = MODULES.find((m) => m.id === topic);
  const current = module ? moduleTopic(module) : undefined;
  const topicButton = (id: string, label: string, icon?: string) => (
    <button
      type="button"
      key={id}
      class={topic === id ? 'kavori-primaire' : 'kavori-secondaire'}
      aria-pressed={topic === id}
      onClick={() => setTopic(id)}
    >
      {icon && <Icon name={icon} size={15} />}
      {icon ? ` ${label}` : label}
    </button>
  );
  return (
    <section class="kavori-carte kavori-aide" data-testid="ecran-aide">
      <div class="kavori-aide-entete">
        <div>
          <h2>Aide interactive hors ligne — {ISSUER.produit}</h2>
          <p class="kavori-aide-sous-titre">
            Guide pas-à-pas disponible sans Internet
            {ISSUER.support && (
              <>
                {' · Assistance WhatsApp : '}
                <strong>{ISSUER.support}</strong>
              </>
            )}
          </p>
        </div>
        <button type="button" class="kavori-primaire" onClick={props.onOpenTraining}>
          <Icon name="formation" size={18} /> Ouvrir la Formation
        </button>
      </div>
      <div class="kavori-aide-sujets" role="group" aria-label="Sujets d'aide">
        {topicButton(START_TOPIC, START_LABEL)}
        {MODULES.map((m) => topicButton(m.id, topicLabel(m), m.icone))}
      </div>
      {!current && (
        <div class="kavori-aide-cartes">
          {START_CARDS.map((card, i) => (
            <div class="kavori-aide-carte" key={card.titre}>
              <h3>
                {i + 1}. {card.titre}
              </h3>
              <p>
                <Segments parts={card.corps} />
              </p>
            </div>
          ))}
        </div>
      )}
      {current && module && (
        <div class="kavori-aide-carte">
          <h3>{current.titre}</h3>
          <p>
            Objet géré : <strong>{current.objet}</strong> · Document associé :{' '}
            <strong>{current.document}</strong>.
          </p>
          <ol class="kavori-aide-etapes">
            {current.etapes.map((step, i) => (
              <li key={i}>
                <Segments parts={step} />
              </li>
            ))}
          </ol>
          <button
            type="button"
            class="kavori-primaire"
            onClick={() => props.onOpenModule(module.id)}
          >
            <Icon name={module.icone} size={18} /> {current.boutonOuvrir}
          </button>
        </div>
      )}
    </section>
  );
}
