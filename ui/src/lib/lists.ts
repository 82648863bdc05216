/** The list with the items it does not hold yet (by id) added at its end; the same list when none is new. */
export function appendNew<T extends { id: string }>(list: T[], added: T[]): T[] {
  const held = new Set(list.map((item) => item.id));
  const fresh = added.filter((item) => !held.has(item.id));
  return fresh.length > 0 ? [...list, ...fresh] : list;
}

type Identified = { readonly id: string };

// Position of each id in a list, made once per list and handed on to the
// list that replaces one item, so a card finding its item and a change of one
// item cost the same with 20 items listed as with 2,000.
const positions = new WeakMap<readonly Identified[], Map<string, number>>();

function positionsOf(list: readonly Identified[]): Map<string, number> {
  let index = positions.get(list);
  if (!index) {
    index = new Map();
    // The first of several items with one id is the one found, as with find().
    list.forEach((item, at) => {
      if (!index!.has(item.id)) index!.set(item.id, at);
    });
    positions.set(list, index);
  }
  return index;
}

/** The item with that id. */
export function findById<T extends Identified>(list: readonly T[], id: string): T | undefined {
  const at = positionsOf(list).get(id);
  return at === undefined ? undefined : list[at];
}

/** The list with the changes merged into the item with that id; the same list when none has it. */
export function mergeById<T extends Identified>(list: T[], id: string, changes: Partial<T>): T[] {
  const index = positionsOf(list);
  const at = index.get(id);
  if (at === undefined) return list;
  const next = list.slice();
  next[at] = { ...list[at], ...changes };
  positions.set(next, index);
  return next;
}

/** Two lists with the same items in the same order (compared by identity). */
export function sameItems<T>(a: readonly T[], b: readonly T[]): boolean {
  return a.length === b.length && a.every((item, i) => item === b[i]);
}

/** The record without the keys not in `ids`; the same record when it has none of those. */
export function keptFor<T>(record: Record<string, T>, ids: ReadonlySet<string>): Record<string, T> {
  const kept = Object.fromEntries(Object.entries(record).filter(([id]) => ids.has(id)));
  return Object.keys(kept).length === Object.keys(record).length ? record : kept;
}

/** The record without the key `id`; the same record when it has none. */
export function without<T>(record: Record<string, T>, id: string): Record<string, T> {
  if (!(id in record)) return record;
  const rest = { ...record };
  delete rest[id];
  return rest;
}
