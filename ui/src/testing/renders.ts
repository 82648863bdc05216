// Counts how often components are drawn, by name, from React's own commit
// notices (the hook React DevTools listens on), so a test can tell which
// cards a change drew again. Import it before React DOM: React looks for the
// hook when it loads.
//
// A component drawn again has a new props object (drawn by its parent) or
// new hook records (drawn for its own state or store); one that was skipped
// (memo, or a parent that was not drawn) keeps both.
interface Fiber {
  type: unknown;
  memoizedProps: unknown;
  memoizedState: unknown;
  child: Fiber | null;
  sibling: Fiber | null;
}

const isObject = (value: unknown): value is object => value !== null && typeof value === "object";

const counted = new WeakSet<object>();
const drawn = new Map<string, number>();

function nameOf(type: unknown): string | undefined {
  // The bundler renames a function named like the constant that holds it ("StoredJobCard2").
  if (typeof type === "function") return (type as { displayName?: string }).displayName ?? type.name.replace(/\d+$/, "");
  // memo() and forwardRef() wrap the component.
  if (type && typeof type === "object") {
    const inner = (type as { type?: unknown; render?: unknown }).type ?? (type as { render?: unknown }).render;
    return inner ? nameOf(inner) : undefined;
  }
  return undefined;
}

function walk(first: Fiber | null): void {
  for (let fiber = first; fiber; fiber = fiber.sibling) {
    const name = nameOf(fiber.type);
    const records = [fiber.memoizedProps, fiber.memoizedState].filter(isObject);
    if (name && records.some((record) => !counted.has(record))) {
      for (const record of records) counted.add(record);
      drawn.set(name, (drawn.get(name) ?? 0) + 1);
    }
    walk(fiber.child);
  }
}

(globalThis as Record<string, unknown>).__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
  supportsFiber: true,
  renderers: new Map(),
  inject: () => 1,
  onScheduleFiberRoot: () => {},
  onCommitFiberRoot: (_renderer: number, root: { current: Fiber }) => walk(root.current),
  onCommitFiberUnmount: () => {},
  onPostCommitFiberRoot: () => {},
  checkDCE: () => {},
};

/** How often each component was drawn since the last call (mounts included). */
export function takeRenders(): Record<string, number> {
  const result = Object.fromEntries(drawn);
  drawn.clear();
  return result;
}
