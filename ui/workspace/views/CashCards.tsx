// The dashboard's cash cards, reading one copy of the cash book: on this device through the record
// engine (training records never count), on a phone through its session with the principal.
import { useMemo } from 'preact/hooks';
import type { KavoriDatabase } from '../../core/database';
import type { Structure } from '../../core/organisation';
import type { Rights } from '../../core/rights';
import { CASH_STORE } from '../payment';
import { principalGateway, type RecordGateway } from '../record-gateway';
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
}) {
  const { db, user, remote } = props;
  const gateway = useMemo(
    () => remote ?? principalGateway(db, CASH_STORE, user, false),
    [remote, db, user],
  );
  const book = useCashBook(gateway);
  return (
    <>
      <TakingsCard book={book} devise={props.structure.devise} />
      <ShiftCloseCard
        book={book}
        gateway={gateway}
        rights={props.rights}
        guard={props.guard}
        structure={props.structure}
      />
    </>
  );
}
