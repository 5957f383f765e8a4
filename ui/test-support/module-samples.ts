import { compute, findModuleById, type RecordValues } from '../core/catalogue';
import { defaultListContext, type ListContext } from '../workspace/list-display';

/** The samples of a module as the record engine stores them: computed fields and system fields. */
export function samplesOf(id: string): RecordValues[] {
  const m = mod(id);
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

export const mod = (id: string) => findModuleById(id)!;

/** A module's default list context with some of its values changed. */
export const listContextOf = (id: string, over: Record<string, unknown> = {}): ListContext => ({
  ...defaultListContext(mod(id)),
  ...over,
});
