/**
 * Training titles: the module certificate and the final diploma. Their texts, the A4 PDF layout
 * (drawn by the documents' PDF renderer) and the issue operation that saves the PDF through the
 * file output. A title carries the maker's identity, never the user's organisation settings.
 */
import { saveFile, type FileOutputResult } from '../platform/file-output';
import { MEDIA_TYPES } from '../platform/media-types';
import { loadRenderer } from '../documents/renderer';
import { logFailureDetail } from '../platform/text';
import { CACHET_PNG, LOGO_PNG, SIGNATURE_PNG } from './artwork';
import { ISSUER, type Issuer } from './issuer';
import { PASS_MARK } from './quiz';

export interface TitleRequest {
  typeTitre: 'certificat' | 'diplome';
  apprenant: string;
  moduleNom?: string;
  note?: number;
  dateReussite: string;
  dateDelivrance: string;
  reference: string;
}

export interface TitleTexts {
  titre: string;
  corpsPdf: string;
  corpsDialogue: string;
  ligne2: [string, string];
  enTeteDialogue: string;
  nomFichier: string;
}

/** Every text of a title that depends on its kind. */
export function titleTexts(request: TitleRequest, issuer: Issuer = ISSUER): TitleTexts {
  const { marque, produit, version } = issuer;
  const learner = request.apprenant;
  if (request.typeTitre === 'diplome') {
    return {
      titre: 'DIPLÔME OFFICIEL KAVORI DE FIN DE FORMATION',
      corpsPdf: `${marque} certifie que ${learner} a complété et réussi avec succès l'ensemble des 5 modules de la formation officielle à l'utilisation de l'application métier ${produit} (v${version}).`,
      corpsDialogue: `${marque} certifie que ${learner} a réussi l'intégralité des 5 modules de formation à l'utilisation de ${produit}.`,
      ligne2: ['Parcours validé', 'Intégralité des 5 modules métier'],
      enTeteDialogue: 'Diplôme officiel KAVORI',
      nomFichier: `Diplome-KAVORI-${request.reference}.pdf`,
    };
  }
  const module = request.moduleNom ?? '';
  const note = String(request.note ?? 0);
  return {
    titre: 'CERTIFICAT OFFICIEL DE RÉUSSITE DE MODULE',
    corpsPdf: `${marque} certifie que ${learner} a réussi avec succès le module « ${module} » de la formation officielle à l'utilisation de ${produit}, avec la note vérifiée de ${note}/20 (seuil requis : ${PASS_MARK}/20).`,
    corpsDialogue: `${marque} certifie que ${learner} a réussi le module « ${module} » de ${produit} avec la note vérifiée de ${note}/20.`,
    ligne2: ['Module validé', `${module} — Note ${note}/20`],
    enTeteDialogue: 'Certificat de réussite KAVORI',
    nomFichier: `Certificat-KAVORI-${request.reference}.pdf`,
  };
}

/** A node of the renderer's declarative layout. */
type Content = { [key: string]: unknown };

const BLUE = '#1D3F91';
const GOLD = '#E8A808';
const MUTED = '#5A6070';

/** The footer's left text; the support number is left out when the build gives none. */
export function footerText(issuer: Issuer = ISSUER): string {
  const base = `${issuer.marque} — ${issuer.slogan}`;
  return issuer.support ? `${base} · ${issuer.support}` : base;
}

/** The A4 portrait layout of a title for the PDF renderer. */
export function titleLayout(request: TitleRequest, issuer: Issuer = ISSUER): Content {
  const texts = titleTexts(request, issuer);
  const left: Content[] = [
    { text: issuer.marque, bold: true, fontSize: 16, color: BLUE },
    { text: issuer.slogan, italics: true, fontSize: 8.5, color: '#475569' },
  ];
  if (issuer.support) {
    left.push({
      text: `WhatsApp officiel : ${issuer.support}`,
      fontSize: 8.5,
      color: '#334155',
      margin: [0, 3, 0, 0],
    });
  }
  const cell = (text: string): Content => ({ text, bold: true, fillColor: '#F8FAFC' });
  const rule = () => 0.75;
  const signature: Content[] = [
    {
      text: `Fait à ${issuer.ville}, le ${request.dateDelivrance}`,
      fontSize: 9,
      color: '#475569',
      margin: [0, 0, 0, 4],
    },
    { text: `POUR ${issuer.marque}`, bold: true, fontSize: 8.5, color: BLUE },
    { text: issuer.fonction, bold: true, fontSize: 12, color: '#111318', margin: [0, 2, 0, 8] },
    {
      columns: [
        { width: '*', text: '' },
        { width: 118, image: SIGNATURE_PNG, fit: [118, 76] },
        { width: 94, image: CACHET_PNG, fit: [94, 94] },
        { width: '*', text: '' },
      ],
      columnGap: 10,
      margin: [0, 0, 0, 8],
    },
    {
      canvas: [{ type: 'line', x1: 20, y1: 0, x2: 250, y2: 0, lineWidth: 1.2, lineColor: GOLD }],
      margin: [0, 0, 0, 6],
    },
  ];
  if (issuer.signataire) {
    signature.push({ text: issuer.signataire, bold: true, fontSize: 11.5, color: BLUE });
  }
  return {
    pageSize: 'A4',
    pageOrientation: 'portrait',
    pageMargins: [36, 32, 36, 40],
    info: { title: texts.titre, author: issuer.marque, creator: issuer.produit },
    defaultStyle: { font: 'Roboto', fontSize: 10, color: '#111318' },
    content: [
      {
        canvas: [
          { type: 'rect', x: 0, y: 0, w: 390, h: 8, color: BLUE },
          { type: 'rect', x: 390, y: 0, w: 133, h: 8, color: GOLD },
        ],
        margin: [0, 0, 0, 16],
      },
      {
        columns: [
          { width: '*', stack: left },
          { width: 130, image: LOGO_PNG, fit: [120, 60], alignment: 'center' },
          {
            width: '*',
            alignment: 'right',
            stack: [
              { text: `Réf. : ${request.reference}`, bold: true, fontSize: 9 },
              { text: `Réussite : ${request.dateReussite}`, fontSize: 8.5, color: '#334155' },
              { text: `Délivré le : ${request.dateDelivrance}`, fontSize: 8.5, color: '#334155' },
            ],
          },
        ],
        margin: [0, 0, 0, 14],
      },
      {
        canvas: [
          { type: 'line', x1: 0, y1: 0, x2: 523, y2: 0, lineWidth: 1.8, lineColor: BLUE },
          { type: 'line', x1: 0, y1: 3, x2: 523, y2: 3, lineWidth: 0.9, lineColor: GOLD },
        ],
        margin: [0, 0, 0, 26],
      },
      {
        text: texts.titre,
        alignment: 'center',
        bold: true,
        fontSize: 17,
        color: BLUE,
        margin: [0, 0, 0, 14],
      },
      {
        text: 'Décerné à',
        alignment: 'center',
        fontSize: 11,
        color: MUTED,
        margin: [0, 0, 0, 6],
      },
      {
        text: request.apprenant,
        alignment: 'center',
        bold: true,
        fontSize: 20,
        color: '#111318',
        margin: [0, 0, 0, 18],
      },
      {
        text: texts.corpsPdf,
        alignment: 'center',
        fontSize: 11.5,
        lineHeight: 1.5,
        margin: [24, 0, 24, 24],
      },
      {
        table: {
          widths: ['*', '*'],
          body: [
            [cell('Application métier'), `${issuer.produit} (v${issuer.version})`],
            [cell(texts.ligne2[0]), texts.ligne2[1]],
            [
              cell('Date de réussite / Date de délivrance'),
              `${request.dateReussite} / ${request.dateDelivrance}`,
            ],
          ],
        },
        layout: {
          hLineWidth: rule,
          vLineWidth: rule,
          hLineColor: () => '#94A3B8',
          vLineColor: () => '#94A3B8',
          paddingLeft: () => 8,
          paddingRight: () => 8,
          paddingTop: () => 6,
          paddingBottom: () => 6,
        },
        margin: [24, 0, 24, 28],
      },
      {
        unbreakable: true,
        columns: [
          { width: '*', text: '' },
          { width: 270, alignment: 'center', stack: signature },
        ],
      },
    ],
    footer: (currentPage: number, pageCount: number) => ({
      columns: [
        { text: footerText(issuer), fontSize: 7.5, color: MUTED },
        {
          text: `Réf. ${request.reference} · Page ${currentPage} / ${pageCount}`,
          alignment: 'right',
          fontSize: 7.5,
          color: MUTED,
        },
      ],
      margin: [36, 8, 36, 14],
    }),
  };
}

/** The base64 text of the title's PDF. */
export async function renderTitlePdf(request: TitleRequest): Promise<string> {
  const pdfMake = await loadRenderer();
  return pdfMake.createPdf(titleLayout(request)).getBase64();
}

/** Renders the title and saves it under its file name (never opened afterwards). */
export async function issueTitlePdf(request: TitleRequest): Promise<FileOutputResult> {
  let base64: string;
  try {
    base64 = await renderTitlePdf(request);
  } catch (error) {
    return { ok: false, message: logFailureDetail('Génération du titre PDF impossible.', error) };
  }
  return saveFile({
    nomFichier: titleTexts(request).nomFichier,
    typeMedia: MEDIA_TYPES.pdf,
    contenuBase64: base64,
    ouvrirApres: false,
  });
}
