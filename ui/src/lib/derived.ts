import { useRef } from "react";
import { sameItems } from "./lists";

/** A zustand store hook, as `create` makes it. */
type StoreHook<S> = <U>(selector: (state: S) => U) => U;

/** A store that counts the changes of its list other than a job's progress. */
interface Versioned {
  listVersion: number;
}

/**
 * Reads a figure derived from a store's list (counts, the ids a view lists)
 * and hands back the previous result while `equal` finds the new one the
 * same, so a view is drawn again only when what it shows changes: a progress
 * event moves one card's bar, not the counts, the list or the other cards.
 * Such figures never read a job's progress, so while the list's version
 * stays they are not even worked out again: a progress event costs the same
 * with 2,000 jobs listed as with 20.
 */
export function useDerived<S extends Versioned, T>(
  useStore: StoreHook<S>,
  select: (state: S) => T,
  equal: (a: T, b: T) => boolean,
): T {
  const last = useRef<{ version: number; select: (state: S) => T; value: T } | null>(null);
  return useStore((state) => {
    const previous = last.current;
    if (previous && previous.version === state.listVersion && previous.select === select) return previous.value;
    const value = select(state);
    const kept = previous && equal(previous.value, value) ? previous.value : value;
    last.current = { version: state.listVersion, select, value: kept };
    return kept;
  });
}

/** Whether a change of one item touches more than the given fields (a download's bytes, a job's progress). */
export function changesMore<T extends object>(item: T | undefined, changes: Partial<T>, fields: readonly (keyof T)[]): boolean {
  if (!item) return false;
  return (Object.keys(changes) as (keyof T)[]).some((key) => !fields.includes(key) && !Object.is(item[key], changes[key]));
}

/** Two records with the same values under every key. */
export function sameFields<T extends object>(a: T, b: T): boolean {
  const keys = Object.keys(a) as (keyof T)[];
  return keys.length === Object.keys(b).length && keys.every((key) => Object.is(a[key], b[key]));
}

/** The list as last handed out while its items stay the same: what is drawn from it is not drawn again. */
export function useSameList<T>(list: T[]): T[] {
  const last = useRef(list);
  if (!sameItems(last.current, list)) last.current = list;
  return last.current;
}
