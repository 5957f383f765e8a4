// The dashboard's cash cards, reading one copy of the cash book: on this device through the record
// engine (training records never count), on a phone through its session with the principal.
import { useMemo } from 'preact/hooks';
import type { RecordValues } from '../../core/catalogue';
import type { KavoriDatabase } from '../../core/database';
import { appendEntry } from '../../core/journal';
import { loadModuleRecords } from '../../core/record-engine/reads';
import type { Structure } from '../../core/organisation';
import type { Rights } from '../../core/rights';
import { CASH_STORE } from '../payment';
import { principalGateway, type RecordGateway } from '../record-gateway';
import { DayReportButtons } from './DayReportButtons';
import { ShiftCloseCard } from './ShiftCloseCard';
import { TakingsCard } from './TakingsCard';
import { useCashBook } from './use-cash-book';

export function CashCards(props: {
  db: KavoriDatabase;
  user: string;
  /** Who closes a shift, as printed on its report. */
  guard: string;
  rights: Rights;
  structure: Structure;
  /** A phone's gateway to the principal's cash book. */
  remote?: RecordGateway | undefined;
  /** A phone's read of another register through its session. */
  readStore?: ((store: string) => Promise<RecordValues[]>) | undefined;
}) {
  const { db, user, remote } = props;
  const gateway = useMemo(
    () => remote ?? principalGateway(db, CASH_STORE, user, false),
    [remote, db, user],
  );
  const book = useCashBook(gateway);
  const read = (store: string): Promise<RecordValues[]> =>
    props.readStore ? props.readStore(store) : loadModuleRecords(db, store, false);
  const readRegisters = async () => {
    const [tickets, subscriptions, tariffs, rounds, cash] = await Promise.all(
      [
        'entrees_parking',
        'abonnements_parking',
        'tarifs_places',
        'gardiens_rondes',
        CASH_STORE,
      ].map(read),
    );
    return {
      tickets: tickets!,
      subscriptions: subscriptions!,
      tariffs: tariffs!,
      rounds: rounds!,
      cash: cash!,
    };
  };
  return (
    <>
      <TakingsCard
        book={book}
        devise={props.structure.devise}
        footer={(day) => (
          <DayReportButtons day={day} structure={props.structure} readRegisters={readRegisters} />
        )}
      />
      <ShiftCloseCard
        book={book}
        gateway={gateway}
        rights={props.rights}
        guard={props.guard}
        structure={props.structure}
        journal={
          remote
            ? undefined
            : async (target, details) => {
                await appendEntry(db, user, 'CLOTURE_CAISSE', target, details);
              }
        }
      />
    </>
  );
}
