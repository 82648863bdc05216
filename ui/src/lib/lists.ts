/** The list with the items it does not hold yet (by id) added at its end; the same list when none is new. */
export function appendNew<T extends { id: string }>(list: T[], added: T[]): T[] {
  const held = new Set(list.map((item) => item.id));
  const fresh = added.filter((item) => !held.has(item.id));
  return fresh.length > 0 ? [...list, ...fresh] : list;
}
