// The title dialog: a certificate or the diploma drawn as an HTML sheet, with its PDF download.
import { useState } from 'preact/hooks';
import { Dialog } from '../../components/Dialog';
import { useSubmitOnce } from '../../components/use-submit-once';
import { CACHET_PNG, LOGO_PNG, SIGNATURE_PNG } from '../artwork';
import { ISSUER } from '../issuer';
import { issueTitlePdf, titleTexts, type TitleRequest } from '../titles';

export function TitleSheet({ request }: { request: TitleRequest }) {
  const texts = titleTexts(request);
  return (
    <div class="kavori-titre-feuille">
      <div class="kavori-titre-bande" />
      <div class="kavori-titre-entete">
        <div>
          <div class="kavori-titre-marque">{ISSUER.marque}</div>
          <div class="kavori-titre-slogan">{ISSUER.slogan}</div>
          {ISSUER.support && <div class="kavori-titre-support">{ISSUER.support}</div>}
        </div>
        <img class="kavori-titre-logo" src={LOGO_PNG} alt="Logo officiel KAVORI" />
        <div class="kavori-titre-refs">
          <div>
            <strong>Réf. :</strong> {request.reference}
          </div>
          <div>Réussite : {request.dateReussite}</div>
          <div>Délivré le : {request.dateDelivrance}</div>
        </div>
      </div>
      <h3 class="kavori-titre-intitule">{texts.titre}</h3>
      <p class="kavori-titre-apprenant">{request.apprenant}</p>
      <p class="kavori-titre-corps">{texts.corpsDialogue}</p>
      <div class="kavori-titre-signature">
        <div class="kavori-titre-fait">
          Fait à {ISSUER.ville}, le {request.dateDelivrance}
        </div>
        <div class="kavori-titre-pour">POUR {ISSUER.marque}</div>
        <div class="kavori-titre-fonction">{ISSUER.fonction}</div>
        <div class="kavori-titre-images">
          <img
            class="kavori-titre-sig"
            decoding="sync"
            src={SIGNATURE_PNG}
            alt="Signature Manager KAVORI"
          />
          <img
            class="kavori-titre-cachet"
            decoding="sync"
            src={CACHET_PNG}
            alt="Cachet officiel KAVORI"
          />
        </div>
        <div class="kavori-titre-filet" />
        {ISSUER.signataire && <div class="kavori-titre-signataire">{ISSUER.signataire}</div>}
      </div>
    </div>
  );
}

export function TitleDialog(props: {
  request: TitleRequest;
  onClose: () => void;
  onStatus: (message: string) => void;
}) {
  const { busy, run } = useSubmitOnce();
  // The outcome also goes under the sheet: the screen's status area is behind the dialog.
  const [outcome, setOutcome] = useState('');
  const download = async () => {
    const result = await run(async () => {
      setOutcome('Génération du titre PDF…');
      props.onStatus('Génération du titre PDF…');
      return issueTitlePdf(props.request);
    });
    if (!result) return;
    const message = result.message || 'Titre PDF généré.';
    setOutcome(message);
    props.onStatus(message);
  };
  return (
    <Dialog
      label="Titre officiel KAVORI"
      title={titleTexts(props.request).enTeteDialogue}
      onClose={props.onClose}
      className="kavori-dialog-titre"
    >
      <TitleSheet request={props.request} />
      <p class="kavori-titre-progression" role="status">
        {outcome}
      </p>
      <div class="kavori-actions">
        <button type="button" class="kavori-secondaire" onClick={props.onClose}>
          Fermer
        </button>
        <button
          type="button"
          class="kavori-primaire"
          data-testid="telecharger-titre-pdf"
          disabled={busy}
          onClick={() => void download()}
        >
          Télécharger en PDF officiel
        </button>
      </div>
    </Dialog>
  );
}
