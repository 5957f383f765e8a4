// The dashboard's park cards, reading this device's engine or, on a phone, the snapshot of the
// principal device.
import { useMemo } from 'preact/hooks';
import { findModuleById } from '../core/catalogue';
import type { KavoriDatabase } from '../core/database';
import { OWING_FILTER, defaultListContext, type ListContext } from '../workspace/list-display';
import { gatewayParkSource, principalParkSource } from '../workspace/park-registers';
import type { RecordGateway } from '../workspace/record-gateway';
import { ParkCards } from '../workspace/views/ParkCards';

export function DashboardParkCards(props: {
  db: KavoriDatabase;
  /** On a phone: its session with the principal device (the client names it). */
  lan?: { client: object; gateway: (store: string) => RecordGateway } | undefined;
  devise: string;
  organisation: string;
  setListContext: (moduleId: string, context: ListContext) => void;
  openModule: (moduleId: string) => void;
}) {
  const { db, lan } = props;
  // Read once per device session: the source changes only with the database or the phone's client.
  const key = lan ? lan.client : db;
  const source = useMemo(
    () => (lan ? gatewayParkSource((store) => lan.gateway(store)) : principalParkSource(db)),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [key],
  );
  return (
    <ParkCards
      source={source}
      devise={props.devise}
      organisation={props.organisation}
      onOpenOwing={(moduleId) => {
        props.setListContext(moduleId, {
          ...defaultListContext(findModuleById(moduleId)!),
          filtreStatut: OWING_FILTER,
        });
        props.openModule(moduleId);
      }}
    />
  );
}
