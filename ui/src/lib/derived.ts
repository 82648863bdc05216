import { useMemo, useState, useSyncExternalStore } from "react";
import { sameItems } from "./lists";

/** A store as zustand's `create` makes it: its state and a way to hear its changes. */
interface Store<S> {
  getState: () => S;
  subscribe: (listener: () => void) => () => void;
}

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
 * with 2,000 jobs listed as with 20. `select` and `equal` are module-level
 * functions (a new one works the figure out afresh).
 */
export function useDerived<S extends Versioned, T>(
  store: Store<S>,
  select: (state: S) => T,
  equal: (a: T, b: T) => boolean,
): T {
  // The snapshot React reads keeps its last answer in its own closure, as
  // React asks of a snapshot: the same value for the same state.
  const snapshot = useMemo(() => {
    let last: { version: number; value: T } | null = null;
    return () => {
      const state = store.getState();
      if (last && last.version === state.listVersion) return last.value;
      const value = select(state);
      last = { version: state.listVersion, value: last && equal(last.value, value) ? last.value : value };
      return last.value;
    };
  }, [store, select, equal]);
  return useSyncExternalStore(store.subscribe, snapshot, snapshot);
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
  // The list of the drawing before, kept as React keeps state from one drawing to the next.
  const [kept, setKept] = useState(list);
  const same = kept === list || sameItems(kept, list);
  if (!same) setKept(list);
  return same ? kept : list;
}
