import { compute, findModuleById, type RecordValues } from '../core/catalogue';

/** The samples of a module as the record engine stores them: computed fields and system fields. */
export function samplesOf(id: string): RecordValues[] {
  const m = findModuleById(id)!;
  return m.exemples.map((e, i) => ({
    ...compute(m, e),
    id: `ex-${id}-${i + 1}`,
    op_uuid: `op-ex-${id}-${i + 1}`,
    version_enregistrement: 1,
    cree_le: '2026-11-29T08:00:00.000Z',
    modifie_le: '2026-11-29T08:00:00.000Z',
    est_exemple: true,
    est_formation: false,
  }));
}
