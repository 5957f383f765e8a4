// The training screen: progress per module, the evaluation form, certificates and the diploma.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { useSubmitOnce } from '../../components/use-submit-once';
import { MODULES, frenchDate, type ModuleDefinition } from '../../core/catalogue';
import type { KavoriDatabase } from '../../core/database';
import { logFailureDetail } from '../../platform/text';
import '../../assets/training.css';
import { ISSUER } from '../issuer';
import {
  PASS_MARK,
  diplomaReference,
  isPassed,
  questionsFor,
  readProgress,
  countTrainingRecords,
  submitEvaluation,
  type Answers,
  type ModuleProgress,
  type ProgressByModule,
} from '../quiz';
import type { TitleRequest } from '../titles';

interface Loaded {
  progress: ProgressByModule;
  counts: Record<string, number>;
}

export function TrainingScreen(props: {
  db: KavoriDatabase;
  learner: string;
  onTrain: (moduleId: string) => void;
  onOpenTitle: (request: TitleRequest, onStatus: (message: string) => void) => void;
}) {
  const { db, learner } = props;
  const [loaded, setLoaded] = useState<Loaded | undefined>();
  const [status, setStatus] = useState('');
  const [quiz, setQuiz] = useState<{ module: ModuleDefinition; answers: Answers } | undefined>();
  const { busy: submitting, run } = useSubmitOnce();

  useEffect(() => {
    let live = true;
    Promise.all([readProgress(db, learner), countTrainingRecords(db)]).then(
      ([progress, counts]) => live && setLoaded({ progress, counts }),
      (error: unknown) => {
        if (!live) return;
        setStatus(logFailureDetail('Lecture de la progression impossible.', error));
        setLoaded({ progress: {}, counts: {} });
      },
    );
    return () => {
      live = false;
    };
  }, [db, learner]);

  const progress = loaded?.progress ?? {};
  const passedCount = MODULES.filter((m) => isPassed(progress[m.id])).length;

  const submit = async () => {
    if (!quiz) return;
    await run(async () => {
      try {
        const grading = await submitEvaluation(db, quiz.module, quiz.answers, learner);
        setStatus(grading.message);
        if (grading.ok) {
          const row = grading.row;
          const stored: ModuleProgress = { note: row['note'] as number };
          for (const key of ['date_reussite', 'date_delivrance', 'reference'] as const) {
            if (typeof row[key] === 'string') stored[key] = row[key];
          }
          setLoaded((l) => l && { ...l, progress: { ...l.progress, [quiz.module.id]: stored } });
          setQuiz(undefined);
        }
      } catch (error) {
        setStatus(logFailureDetail("L'évaluation n'a pas pu être enregistrée.", error));
      }
    });
  };

  const openCertificate = (module: ModuleDefinition, p: ModuleProgress) =>
    props.onOpenTitle(
      {
        typeTitre: 'certificat',
        apprenant: learner,
        moduleNom: module.nom,
        note: p.note ?? 0,
        dateReussite: p.date_reussite ?? '',
        dateDelivrance: p.date_delivrance ?? '',
        reference: p.reference ?? '',
      },
      setStatus,
    );

  const openDiploma = () => {
    const today = frenchDate();
    props.onOpenTitle(
      {
        typeTitre: 'diplome',
        apprenant: learner,
        dateReussite: today,
        dateDelivrance: today,
        reference: diplomaReference(Date.now()),
      },
      setStatus,
    );
  };

  return (
    <section class="kavori-formation" data-testid="ecran-formation">
      <div class="kavori-carte">
        <h2>Formation officielle — {ISSUER.produit}</h2>
        <p class="kavori-formation-resume">
          Apprenant : {learner} · Progression : {passedCount} module(s) réussi(s) sur{' '}
          {MODULES.length} (seuil de réussite : {PASS_MARK}/20).
        </p>
      </div>
      {status && (
        <div class="kavori-message-carte" role="status">
          <span>{status}</span>
          <button type="button" class="kavori-secondaire" onClick={() => setStatus('')}>
            Fermer
          </button>
        </div>
      )}
      {quiz && (
        <QuizForm
          module={quiz.module}
          answers={quiz.answers}
          busy={submitting}
          onAnswer={(id, option) =>
            setQuiz((q) => q && { ...q, answers: { ...q.answers, [id]: option } })
          }
          onCancel={() => setQuiz(undefined)}
          onSubmit={() => void submit()}
        />
      )}
      {!loaded && <p role="status">Chargement de la progression…</p>}
      {loaded &&
        MODULES.map((module) => {
          const p = progress[module.id];
          const passed = isPassed(p);
          return (
            <article class="kavori-carte kavori-formation-module" key={module.id}>
              <div class="kavori-formation-ligne">
                <strong>{module.nom}</strong>
                <span
                  class={`kavori-formation-badge ${passed ? 'kavori-badge-reussi' : 'kavori-badge-attente'}`}
                >
                  {passed ? 'Réussi' : p?.note === undefined ? 'À commencer' : 'À reprendre'}
                </span>
              </div>
              <p class="kavori-formation-detail">
                Exercice guidé sur « {module.objetCentral} » · Fiches d'entraînement créées :{' '}
                {loaded.counts[module.id] ?? 0} · Note :{' '}
                {p?.note === undefined ? 'À évaluer' : `${p.note}/20`}
              </p>
              <div class="kavori-actions">
                <button
                  type="button"
                  class="kavori-primaire"
                  onClick={() => props.onTrain(module.id)}
                >
                  S'entraîner en mode formation
                </button>
                <button
                  type="button"
                  class="kavori-secondaire"
                  data-testid={`evaluer-${module.id}`}
                  onClick={() => {
                    setQuiz({ module, answers: {} });
                    setStatus('');
                  }}
                >
                  Passer l'évaluation (/20)
                </button>
                {passed && p && (
                  <button
                    type="button"
                    class="kavori-secondaire"
                    data-testid={`certificat-${module.id}`}
                    onClick={() => openCertificate(module, p)}
                  >
                    Certificat officiel
                  </button>
                )}
              </div>
            </article>
          );
        })}
      {loaded && passedCount === MODULES.length && (
        <div class="kavori-carte kavori-formation-diplome">
          <strong>Diplôme officiel KAVORI de fin de formation acquis</strong>
          <p>
            Tous les {MODULES.length} modules ont atteint le seuil de {PASS_MARK}/20.
          </p>
          <button type="button" class="kavori-primaire" onClick={openDiploma}>
            Ouvrir le diplôme officiel KAVORI
          </button>
        </div>
      )}
    </section>
  );
}

function QuizForm(props: {
  module: ModuleDefinition;
  answers: Answers;
  busy: boolean;
  onAnswer: (questionId: string, option: number) => void;
  onCancel: () => void;
  onSubmit: () => void;
}) {
  const questions = questionsFor(props.module);
  const heading = useRef<HTMLHeadingElement>(null);
  // The form opens above the module cards, often far above the button that opened it: it is
  // brought into view and its heading takes the focus, so the user sees what happened. This is
  // done before the form is first painted: a click aimed at the form as it appears must not land
  // on a page that scrolls under it a frame later.
  const moduleId = props.module.id;
  useLayoutEffect(() => {
    heading.current?.scrollIntoView({ block: 'start' });
    heading.current?.focus({ preventScroll: true });
  }, [moduleId]);
  return (
    <form
      class="kavori-carte kavori-quiz"
      data-testid="quiz-formation"
      onSubmit={(event) => {
        event.preventDefault();
        props.onSubmit();
      }}
    >
      <h3 id="quiz-formation-titre" ref={heading} tabIndex={-1}>
        Évaluation vérifiée — {props.module.nom} (notée sur 20)
      </h3>
      {questions.map((q, position) => (
        <fieldset key={q.id} class="kavori-quiz-question">
          <legend>
            Question {position + 1}/5 — {q.texte}
          </legend>
          {q.options.map((option, i) => (
            <label class="kavori-case" key={option}>
              <input
                type="radio"
                name={`quiz-${q.id}`}
                checked={props.answers[q.id] === i}
                onChange={() => props.onAnswer(q.id, i)}
              />
              <span>{option}</span>
            </label>
          ))}
        </fieldset>
      ))}
      <div class="kavori-actions">
        <button type="button" class="kavori-secondaire" onClick={props.onCancel}>
          Annuler
        </button>
        <button
          type="submit"
          class="kavori-primaire"
          data-testid="soumettre-quiz-formation"
          disabled={props.busy}
        >
          Corriger et noter (/20)
        </button>
      </div>
    </form>
  );
}
