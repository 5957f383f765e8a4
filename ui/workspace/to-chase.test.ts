import { describe, expect, it } from 'vitest';
import type { RecordValues } from '../core/catalogue';
import {
  SubscriptionsHeld,
  TicketsToChase,
  chaseList,
  chaseSummary,
  chaseReasonText,
  hasNumber,
  reminderText,
  subscriptionToChase,
  ticketToChase,
} from './to-chase';

const today = new Date(2026, 11, 14, 10, 0);
const subscription = (more: RecordValues): RecordValues => ({
  id: 's',
  code_abonnement: 'ABO-1',
  nom_abonne: 'M. Fabrice Mbemba',
  immatriculation: 'BZ-3319-CG',
  telephone: '+242 05 555 02 02',
  date_echeance: '30/12/2026',
  reste_a_payer: 0,
  statut: 'Actif à jour',
  ...more,
});

describe('subscriptions to chase', () => {
  it.each<[string, RecordValues, string | null]>([
    ['due in 16 days: not yet', {}, null],
    ['due in 7 days: chased', { date_echeance: '21/12/2026' }, 'Échéance dans 7 jours'],
    ['due in 8 days: not yet', { date_echeance: '22/12/2026' }, null],
    ['due tomorrow', { date_echeance: '15/12/2026' }, 'Échéance dans 1 jour'],
    ['due today', { date_echeance: '14/12/2026' }, "Échéance aujourd'hui"],
    ['expired yesterday', { date_echeance: '13/12/2026' }, 'Échu depuis le 13/12/2026'],
    ['expired across a year', { date_echeance: '31/12/2025' }, 'Échu depuis le 31/12/2025'],
    ['something left to pay', { reste_a_payer: 10000 }, 'En retard de paiement'],
    ['marked in arrears', { statut: 'En retard de paiement' }, 'En retard de paiement'],
    [
      'suspended and expired: not chased',
      { statut: 'Suspendu', date_echeance: '01/12/2026' },
      null,
    ],
    [
      'suspended and owing: chased',
      { statut: 'Suspendu', reste_a_payer: 5 },
      'En retard de paiement',
    ],
    ['an unreadable due date alone: not chased', { date_echeance: '' }, null],
    ['a training record: never', { est_formation: true, reste_a_payer: 500 }, null],
  ])('%s', (_, more, expected) => {
    const item = subscriptionToChase(subscription(more), today);
    expect(item ? chaseReasonText(item) : null).toBe(expected);
  });
});

describe('tickets to chase', () => {
  it.each<[string, RecordValues, number | null]>([
    ['left to pay', { reste_a_payer: 1500 }, 1500],
    ['paid', { reste_a_payer: 0 }, null],
    ['overpaid', { reste_a_payer: -500 }, null],
    ['no amount', {}, null],
    ['training', { reste_a_payer: 1500, est_formation: true }, null],
  ])('%s', (_, more, expected) => {
    expect(ticketToChase({ id: 't', ...more })?.amount ?? null).toBe(expected);
  });
});

describe('the WhatsApp reminder', () => {
  it('names the holder, the plate, the date and the amount', () => {
    const ticket = ticketToChase({
      id: 't',
      numero_ticket: 'ENT-0007',
      conducteur: 'Mme Josiane Kimbembe',
      immatriculation: 'PN-9104-CG',
      date_entree: '12/12/2026',
      reste_a_payer: 1000,
    })!;
    expect(reminderText(ticket, 'FCFA', 'Parking Morvane')).toBe(
      'Bonjour Mme Josiane Kimbembe, le ticket de stationnement ENT-0007 du 12/12/2026 pour le ' +
        'véhicule PN-9104-CG reste à régler : 1\u00a0000 FCFA. Merci de passer au poste de garde.\nParking Morvane',
    );
    expect(hasNumber(ticket)).toBe(false);
  });

  it.each<[string, RecordValues, string[]]>([
    ['expiring', { date_echeance: '18/12/2026' }, ['arrive à échéance le 18/12/2026.']],
    ['expired', { date_echeance: '10/12/2026' }, ['est arrivé à échéance le 10/12/2026.']],
    [
      'in arrears',
      { reste_a_payer: 10000 },
      ['retard de paiement (échéance le 30/12/2026)', 'Reste à régler : 10\u00a0000 FCFA.'],
    ],
  ])('for a subscription %s', (_, more, parts) => {
    const item = subscriptionToChase(subscription(more), today)!;
    const message = reminderText(item, 'FCFA', '');
    expect(
      message.startsWith('Bonjour M. Fabrice Mbemba, votre abonnement parking ABO-1 (BZ-3319-CG)'),
    ).toBe(true);
    for (const part of parts) expect(message).toContain(part);
    if (item.amount === 0) expect(message).not.toContain('Reste à régler');
    expect(hasNumber(item)).toBe(true);
  });

  it('counts a number without enough digits as none', () => {
    expect(
      hasNumber(subscriptionToChase(subscription({ reste_a_payer: 1, telephone: '+242' }), today)!),
    ).toBe(false);
  });
});

describe('the list to chase', () => {
  it('puts what is owed first (largest first), then the expired, then the soonest due', () => {
    const subs = [
      subscription({ id: 'a', code_abonnement: 'A', date_echeance: '20/12/2026' }),
      subscription({ id: 'b', code_abonnement: 'B', date_echeance: '16/12/2026' }),
      subscription({ id: 'c', code_abonnement: 'C', date_echeance: '01/12/2026' }),
      subscription({ id: 'd', code_abonnement: 'D', reste_a_payer: 2000 }),
      subscription({ id: 'e', code_abonnement: 'E' }),
    ];
    const tickets = [
      { id: 't1', numero_ticket: 'T1', reste_a_payer: 500 },
      { id: 't2', numero_ticket: 'T2', reste_a_payer: 0 },
      { id: 't3', numero_ticket: 'T3', reste_a_payer: 5000 },
    ];
    expect(chaseList(tickets, subs, today).map((i) => i.reference)).toEqual([
      'T3',
      'D',
      'T1',
      'C',
      'B',
      'A',
    ]);
  });

  it('is summed up from changes as the full sorted list would be', () => {
    const tickets = new TicketsToChase();
    const subs = new SubscriptionsHeld();
    let ticketList: RecordValues[] = Array.from({ length: 30 }, (_, i) => ({
      id: `t${i}`,
      numero_ticket: `T${String(i).padStart(2, '0')}`,
      reste_a_payer: (i * 7) % 5 === 0 ? 0 : ((i * 37) % 11) * 100,
    }));
    let subList: RecordValues[] = Array.from({ length: 12 }, (_, i) =>
      subscription({
        id: `s${i}`,
        code_abonnement: `S${String(i).padStart(2, '0')}`,
        date_echeance: `${String(5 + i * 2).padStart(2, '0')}/12/2026`,
        reste_a_payer: i % 4 === 0 ? 700 : 0,
      }),
    );
    tickets.reset(ticketList);
    subs.reset(subList);
    const steps: [RecordValues[], string[], RecordValues[], string[]][] = [
      [[{ id: 't1', numero_ticket: 'T01', reste_a_payer: 5000 }], [], [], []],
      [[{ id: 't3', numero_ticket: 'T03', reste_a_payer: 0 }], ['t2', 'inconnu'], [], ['s0']],
      [[], [], [subscription({ id: 's1', code_abonnement: 'S01', reste_a_payer: 9000 })], []],
      [[{ id: 't99', numero_ticket: 'T99', reste_a_payer: 1, est_formation: true }], [], [], []],
    ];
    const replace = (list: RecordValues[], changed: RecordValues[], removed: string[]) => {
      const byId = new Map(list.map((r) => [String(r['id']), r]));
      for (const id of removed) byId.delete(id);
      for (const r of changed) byId.set(String(r['id']), r);
      return [...byId.values()];
    };
    for (const [changedT, removedT, changedS, removedS] of steps) {
      tickets.apply(changedT, removedT);
      subs.apply(changedS, removedS);
      ticketList = replace(ticketList, changedT, removedT);
      subList = replace(subList, changedS, removedS);
      const full = chaseList(ticketList, subList, today);
      const summary = chaseSummary(tickets, subs.records(), today, 8);
      expect(summary.top.map((i) => i.reference)).toEqual(full.slice(0, 8).map((i) => i.reference));
      expect([summary.count, summary.owed]).toEqual([
        full.length,
        full.reduce((sum, i) => sum + i.amount, 0),
      ]);
    }
  });
});
