import { describe, expect, it } from 'vitest';
import { MODULES, findModuleById } from '../core/catalogue';
import { fieldsToFill, moduleTopic, moduleTopics } from './help-topics';

const stepText = (step: { text: string }[]) => step.map((s) => s.text).join('');

describe('module help topics', () => {
  it('list the mandatory fields in definition order', () => {
    const m1 = findModuleById('module1')!;
    const expected = m1.champs.filter((c) => c.obligatoire).map((c) => c.libelle);
    expect(expected.length).toBeGreaterThan(3);
    const topic = moduleTopic(m1);
    expect(stepText(topic.etapes[1]!)).toBe(
      `Renseignez les champs obligatoires : ${expected.join(', ')}.`,
    );
    expect(topic.etapes[1]![1]).toEqual({ text: expected.join(', '), bold: true });
  });

  it('name the first four fields of a module without mandatory ones', () => {
    const m2 = findModuleById('module2')!;
    const loose = { ...m2, champs: m2.champs.map((c) => ({ ...c, obligatoire: undefined })) };
    expect(fieldsToFill(loose as unknown as typeof m2)).toEqual(
      m2.champs.slice(0, 4).map((c) => c.libelle),
    );
  });

  it('show "Document A4" for a module without documents, else its first document', () => {
    const m3 = findModuleById('module3')!;
    expect(moduleTopic({ ...m3, documents: [] }).document).toBe('Document A4');
    expect(moduleTopic(m3).document).toBe(m3.documents[0]!.nom);
  });

  it('follow the catalogue with its short names', () => {
    expect(moduleTopics().map((t) => [t.id, t.libelle, t.titre])).toEqual([
      ['module1', 'Tickets & Entrées', 'Module : ' + MODULES[0]!.nom],
      ['module2', 'Abonnements', 'Module : ' + MODULES[1]!.nom],
      ['module3', 'Tarifs & Zones', 'Module : ' + MODULES[2]!.nom],
      ['module4', 'Rondes & Sécurité', 'Module : ' + MODULES[3]!.nom],
      ['module5', 'Caisse & Résultat', 'Module : ' + MODULES[4]!.nom],
    ]);
    expect(moduleTopic(MODULES[0]!).boutonOuvrir).toBe(
      'Ouvrir Tickets journaliers, entrées et sorties de véhicules',
    );
  });
});
