import { describe, expect, it } from 'vitest';
import {
  MODULES,
  findModuleById,
  frenchDate,
  type FieldDefinition,
  type ModuleDefinition,
} from './catalogue';
import {
  WHOLE_NUMBER_HINT,
  calendarCells,
  checkDateOnBlur,
  checkDateProgressive,
  checkDateStrict,
  convertNumericInput,
  datePartRange,
  formLayout,
  isoToFrench,
  maskDate,
  remaskDate,
  typeIntoDate,
  fieldDisplay,
  moneyDisplay,
  narrowColumns,
  numericDisplay,
  phoneColumns,
  presentField,
  rowPercentages,
  shortLabel,
} from './field-input';

const moduleById = (id: string): ModuleDefinition => findModuleById(id)!;
const fieldOf = (moduleId: string, cle: string): FieldDefinition =>
  moduleById(moduleId).champs.find((f) => f.cle === cle)!;

describe('dates', () => {
  it.each([
    ['20/11/2026', null, '2026-11-20'],
    [' 29/02/2028 ', null, '2028-02-29'],
    ['31/04/2026', "La date 31/04/2026 n'existe pas dans le calendrier.", ''],
    ['29/02/2027', "La date 29/02/2027 n'existe pas dans le calendrier.", ''],
    ['00/01/2026', "La date 00/01/2026 n'existe pas dans le calendrier.", ''],
    ['12/13/2026', 'Le mois doit être compris entre 01 et 12.', ''],
    ['01/01/1899', "L'année doit être comprise entre 1900 et 2100.", ''],
    ['1/1/2026', 'Format attendu : JJ/MM/AAAA (ex. 20/11/2026).', ''],
    ['2026-11-20', 'Format attendu : JJ/MM/AAAA (ex. 20/11/2026).', ''],
  ])('strict check of %j', (text, message, iso) => {
    const result = checkDateStrict(text);
    if (message === null) expect(result).toEqual({ ok: true, iso });
    else expect(result).toEqual({ ok: false, message });
  });

  it.each([
    ['', true, 'La date est obligatoire (format JJ/MM/AAAA).'],
    ['', false, null],
    ['3', true, null],
    ['32', true, 'Le jour doit être compris entre 01 et 31.'],
    ['00', false, 'Le jour doit être compris entre 01 et 31.'],
    ['20/1', true, null],
    ['20/13', true, 'Le mois doit être compris entre 01 et 12.'],
    ['20/11/20', true, null],
    ['31/04/2026', true, "La date 31/04/2026 n'existe pas dans le calendrier."],
    ['20/11/1850', true, "L'année doit être comprise entre 1900 et 2100."],
  ])('progressive check of %j (required %s)', (text, required, message) => {
    expect(checkDateProgressive(text, required)).toBe(message);
  });

  it.each([
    ['', true, 'La date est obligatoire (format JJ/MM/AAAA).'],
    ['  ', false, null],
    ['20/11', false, 'Format attendu : JJ/MM/AAAA (ex. 20/11/2026).'],
    ['20/11/2026', true, null],
  ])('blur check of %j (required %s)', (text, required, message) => {
    expect(checkDateOnBlur(text, required)).toBe(message);
  });

  it.each([
    ['2', '2'],
    ['20', '20'],
    ['201', '20/1'],
    ['2011', '20/11'],
    ['20112', '20/11/2'],
    ['20112026', '20/11/2026'],
    ['201120269', '20/11/2026'],
    ['20/', '20'],
    ['20/11/2026', '20/11/2026'],
    ['2026-11-20', '20/11/2026'],
    [' 2026-11-20T10:00', '20/11/2026'],
    ['ab12cd', '12'],
  ])('masks %j as %j', (typed, shown) => {
    expect(maskDate(typed)).toBe(shown);
  });

  it('typing digits one at a time builds the date', () => {
    let value = '';
    for (const digit of '20112026') value = maskDate(value + digit);
    expect(value).toBe('20/11/2026');
  });

  // [text, selection start, selection end, typed] → [text, selection start, selection end]
  it.each([
    ['13/12/2026', 0, 2, '05', '05/12/2026', 3, 3],
    ['13/12/2026', 0, 2, '0', '03/12/2026', 1, 2],
    ['13/12/2026', 3, 5, '01', '13/01/2026', 6, 6],
    ['13/12/2026', 6, 10, '2027', '13/12/2027', 10, 10],
    ['13/12/2026', 0, 0, '2', '23/12/2026', 1, 1],
    ['13/12/2026', 10, 10, '5', '13/12/2026', 10, 10],
    ['', 0, 0, '20112026', '20/11/2026', 10, 10],
    ['20/1', 2, 2, '9', '20/91', 4, 4],
    ['13/12/2026', 0, 10, '01012027', '01/01/2027', 10, 10],
  ])('typing into %j at [%i, %i) the digits %j', (text, start, end, typed, shown, s2, e2) => {
    expect(typeIntoDate(text, start, end, typed)).toEqual({
      text: shown,
      selectionStart: s2,
      selectionEnd: e2,
    });
  });

  it('typing over the selected day digit by digit ends on the new date, caret in place', () => {
    let edit = { text: '13/12/2026', selectionStart: 0, selectionEnd: 2 };
    for (const digit of '05') {
      edit = typeIntoDate(edit.text, edit.selectionStart, edit.selectionEnd, digit);
    }
    expect(edit).toEqual({ text: '05/12/2026', selectionStart: 3, selectionEnd: 3 });
  });

  it.each([
    // A deleted digit: the caret stays after the digits before it.
    ['1/12/2026', 1, '11/22/026', 1],
    ['13/122026', 5, '13/12/2026', 6],
    ['2026-11-20', 10, '20/11/2026', 10],
    ['', 0, '', 0],
  ])('remasks %j with the caret at %i', (text, caret, shown, position) => {
    expect(remaskDate(text, caret)).toEqual({
      text: shown,
      selectionStart: position,
      selectionEnd: position,
    });
  });

  it.each([
    ['2026-11-20', '20/11/2026'],
    ['2026-11-20T08:00:00.000Z', '20/11/2026'],
    ['20/11/2026', '20/11/2026'],
    ['bientôt', 'bientôt'],
  ])('ISO to French: %j', (text, french) => {
    expect(isoToFrench(text)).toBe(french);
  });

  it('today is the zero-padded local date', () => {
    expect(frenchDate(new Date(2026, 0, 5, 23, 59))).toBe('05/01/2026');
  });

  it.each([
    [0, [0, 2]],
    [2, [0, 2]],
    [3, [3, 5]],
    [5, [3, 5]],
    [6, [6, 10]],
    [10, [6, 10]],
  ])('caret %i selects %j', (caret, range) => {
    expect(datePartRange(caret)).toEqual(range);
  });

  it.each([
    [2028, 2, 1, 29],
    [2026, 11, 6, 30],
    [2026, 6, 0, 30],
    [2027, 2, 0, 28],
  ])('calendar of %i-%i: %i blank cells, %i days', (year, month, blanks, days) => {
    const cells = calendarCells(year, month);
    expect(cells.filter((c) => c === null)).toHaveLength(blanks);
    expect(cells.slice(blanks)).toEqual(Array.from({ length: days }, (_, i) => i + 1));
  });
});

describe('numbers and amounts', () => {
  it.each([
    ['module3', 'marge_unitaire', 750, '750\u00A0FCFA'],
    ['module3', 'marge_unitaire', 14500, '14\u00A0500\u00A0FCFA'],
    ['module1', 'montant_total', 4500, '4\u00A0500\u00A0FCFA'],
    ['module1', 'quantite', 3, '3'],
    ['module1', 'immatriculation', 'BZ-1', 'BZ-1'],
    ['module1', 'observations', undefined, ''],
  ])('%s %s %j is shown as %j in lists and the record view', (moduleId, cle, value, shown) => {
    expect(fieldDisplay(fieldOf(moduleId, cle), value, 'FCFA')).toBe(
      shown.replace(/\u00A0FCFA$/, ' FCFA'),
    );
  });

  it.each([
    ['25 000', 'montant', 25000],
    ['25000', 'montant', 25000],
    ['25\u00A0000', 'montant', 25000],
    ['25\u202F000', 'entier', 25000],
    ['-1500', 'montant', -1500],
    ['-', 'montant', ''],
    ['', 'entier', ''],
    ['abc', 'entier', ''],
    ['1-2', 'entier', ''],
    ['12,5', 'decimal', 12.5],
    ['1 234,5678', 'decimal', 1234.5678],
    ['-.', 'decimal', ''],
    ['.', 'decimal', ''],
  ] as const)('converts %j in a %s field', (typed, type, value) => {
    expect(convertNumericInput(typed, type)).toEqual({ ok: true, value });
  });

  it.each([
    ['12,5', 'montant'],
    ['12.5', 'entier'],
    ['1 500,50', 'montant'],
    [',', 'entier'],
  ] as const)('refuses the decimal separator of %j in a %s field', (typed, type) => {
    expect(convertNumericInput(typed, type)).toEqual({ ok: false, message: WHOLE_NUMBER_HINT });
  });

  it.each([
    ['', 'montant', false, ''],
    [25000, 'montant', true, '25000'],
    [25000, 'montant', false, '25 000'],
    [-1500, 'entier', false, '-1 500'],
    [1234567.9, 'entier', false, '1 234 567'],
    ['n/a', 'montant', false, 'n/a'],
    ['25 000', 'montant', false, '25 000'],
    [1234.56789, 'decimal', false, '1\u202F234,5679'],
  ] as const)('shows %j (%s, focused %s) as %j', (value, type, focused, shown) => {
    expect(numericDisplay(value, type, focused)).toBe(shown);
  });

  it.each([
    [-1500, 'FCFA', '-1\u00A0500 FCFA'],
    [999.5, 'FCFA', '1\u00A0000 FCFA'],
    [25000, 'CDF', '25\u00A0000 CDF'],
    ['', '', '0 FCFA'],
  ])('money of %j with %j', (value, currency, text) => {
    expect(moneyDisplay(value, currency)).toBe(text);
  });
});

describe('field presentation', () => {
  it.each([
    ['module1', 'conducteur', 'Conducteur', 'Renseigner : conducteur'],
    ['module1', 'prix_unitaire', 'Tarif unitaire (FCFA)', 'Chiffres uniquement (espaces auto)'],
    ['module1', 'montant_total', 'Total ticket (FCFA)', 'Calcul automatique en temps réel'],
    ['module1', 'montant_verse', 'Montant encaissé (FCFA)', 'Chiffres uniquement (espaces auto)'],
    ['module1', 'reste_a_payer', 'Reste à payer (FCFA)', 'Calcul automatique en temps réel'],
    ['module1', 'observations', 'Heure entrée', 'Notes facultatives'],
    ['module1', 'statut', 'État véhicule', 'Choisir une option'],
    ['module2', 'nom_abonne', 'Abonné', 'Résident / Commerçant'],
    ['module2', 'immatriculation', 'Immatriculation', 'Renseigner : immatriculation'],
    ['module2', 'quantite', 'Durée', 'Mois'],
    ['module2', 'montant_total', 'Total dû (FCFA)', 'Calcul automatique en temps réel'],
    ['module2', 'reste_a_payer', 'Reste dû (FCFA)', 'Calcul automatique en temps réel'],
    ['module2', 'observations', 'Place attribuée', 'Notes facultatives'],
    ['module3', 'cout_revient', 'Coût gardiennage (FCFA)', 'Chiffres uniquement (espaces auto)'],
    ['module3', 'marge_unitaire', 'Marge nette', 'Calcul automatique en temps réel'],
    ['module3', 'observations', 'Horaires & règles', 'Notes facultatives'],
    ['module4', 'etat_securite', 'Contrôle clôture', 'Choisir une option'],
    ['module4', 'observations', 'Main courante', 'Notes facultatives'],
    ['module5', 'montant_entree', 'Entrée caisse (FCFA)', 'Chiffres uniquement (espaces auto)'],
    ['module5', 'montant_sortie', 'Sortie / Dépense (FCFA)', 'Chiffres uniquement (espaces auto)'],
    ['module5', 'observations', 'Réf. reçu / souche', 'Notes facultatives'],
  ])('%s %s reads %j, hint %j', (moduleId, cle, label, hint) => {
    const p = presentField(fieldOf(moduleId, cle), 'FCFA');
    expect(p.label).toBe(label);
    expect(p.hint).toBe(hint);
    expect(p.tooltip).toBe(`${p.labelComplet} — ${hint}`);
  });

  it('uses the organisation currency for amounts', () => {
    expect(presentField(fieldOf('module1', 'prix_unitaire'), 'CDF').label).toBe(
      'Tarif unitaire (CDF)',
    );
  });

  it.each([
    ['Numéro de la facture', 'N° facture'],
    ["Numéro d'ordre", 'N° ordre'],
    ["Date d'expiration du contrat", 'Fin contrat'],
    ['Montant total (FCFA)', 'Montant total'],
    ['Montant total versé', 'Total versé'],
    ['Montant restant à payer', 'Reste à payer'],
    ['Nombre de places', 'Nb places'],
    ['Référence du dossier', 'Réf. dossier'],
    ['Marge calculée', 'Marge'],
    ['Quantité totale livrée', 'Qté livrée'],
    ['numéro client', 'N° client'],
    ['Dépenses déductibles admises', 'Dépenses déductibles'],
    ['Adresse complète du domicile principal', 'Adresse complète'],
    ['', ''],
  ])('short label of %j is %j', (label, short) => {
    expect(shortLabel(label)).toBe(short);
  });

  it.each([
    ['module1', 'montant_verse', 'Ex. 25 000'],
    ['module1', 'quantite', 'Ex. 1'],
    ['module1', 'observations', 'Précisions ou notes (facultatif)'],
    ['module1', 'immatriculation', 'Saisir immatriculation'],
  ])('%s %s placeholder %j', (moduleId, cle, placeholder) => {
    expect(presentField(fieldOf(moduleId, cle)).placeholder).toBe(placeholder);
  });

  it('telephone fields show an international example', () => {
    expect(presentField(fieldOf('module2', 'telephone')).placeholder).toMatch(/^Ex\. \+\d/);
  });
});

describe('form layout', () => {
  const expectedRows: Record<string, string> = {
    module1:
      'numero_ticket 25, date_entree 25, immatriculation 25, type_vehicule 25 / conducteur 34, zone_place 33, quantite 11, prix_unitaire 22 / montant_total 34, montant_verse 33, reste_a_payer 33 / mode_paiement 50, statut 50 / observations 100',
    module2:
      'code_abonnement 22, date_debut 22, date_echeance 22, nom_abonne 34 / telephone 25, immatriculation 25, formule 38, quantite 12 / prix_unitaire 34, montant_total 33, montant_verse 33 / reste_a_payer 50, statut 50 / observations 100',
    module3:
      'code_zone 22, designation 45, categorie 33 / cout_revient 34, prix_unitaire 33, marge_unitaire 33 / capacite_places 33, statut 67 / observations 100',
    module4:
      'numero_ronde 20, date_vacation 20, tranche_horaire 30, gardien_chef 30 / vehicules_pointes 17, etat_securite 50, statut 33 / observations 100',
    module5:
      'numero_piece 29, date_operation 28, type_operation 43 / libelle_operation 50, mode_paiement 25, montant_entree 25 / montant_sortie 50, statut 50 / observations 100',
  };

  it.each(MODULES.map((m) => [m.id, expectedRows[m.id]!]))('rows of %s', (moduleId, rows) => {
    const layout = formLayout(moduleById(moduleId).champs);
    const text = layout
      .map((row) => row.map((f) => `${f.cle} ${f.pourcentage}`).join(', '))
      .join(' / ');
    expect(text).toBe(rows);
    layout.forEach((row, index) => row.forEach((f) => expect(f.ligneIndex).toBe(index)));
  });

  it.each([
    [[30], [100]],
    [
      [20, 30, 50],
      [20, 30, 50],
    ],
    [
      [20, 20, 20],
      [34, 33, 33],
    ],
    [
      [30, 30, 30, 20],
      [28, 27, 27, 18],
    ],
  ])('percentages of weights %j', (weights, percentages) => {
    expect(rowPercentages(weights)).toEqual(percentages);
  });

  it.each([
    ['module1', ['numero_ticket', 'date_entree']],
    ['module2', ['date_debut', 'date_echeance', 'reste_a_payer', 'statut']],
    ['module3', []],
    ['module4', []],
    ['module5', ['numero_piece', 'date_operation']],
  ])('phone half columns of %s', (moduleId, halves) => {
    const columns = phoneColumns(moduleById(moduleId).champs, 'FCFA');
    expect(Object.keys(columns).filter((k) => columns[k] === 'half')).toEqual(halves);
    expect(Object.keys(columns)).toHaveLength(moduleById(moduleId).champs.length);
  });

  it.each([
    ['module1', 'numero_ticket Réf., date_entree Date, montant_total Total ticket'],
    ['module2', 'code_abonnement Réf., date_debut Date, montant_total Total dû'],
    ['module3', 'code_zone Code, designation Formule, cout_revient Coût'],
    ['module4', 'numero_ronde Réf., date_vacation Date, tranche_horaire Poste'],
    ['module5', 'numero_piece Réf., date_operation Date, montant_entree Entrée caisse'],
  ])('phone list columns of %s', (moduleId, columns) => {
    const narrow = narrowColumns(moduleById(moduleId));
    expect(narrow.map((c) => `${c.cle} ${c.libelleCourt}`).join(', ')).toBe(columns);
    expect(narrow[narrow.length - 1]!.align).toBe(moduleId === 'module4' ? 'left' : 'right');
    expect(narrow[1]!.align).toBe(moduleId === 'module3' ? 'left' : 'center');
  });
});
