/**
 * Counts the core's events about each job, by kind. A command's answer and
 * the events that follow it travel apart and either may come first. The
 * change the page makes on an answer (a retried download "pending" at 0 B,
 * a resumed upload "pending") is only what the core is about to report
 * anyway, so each field of it is made only when no event that carries that
 * field came after the command was sent: such an event is newer than the
 * answer, and the job may already have moved on (started, or failed again
 * at once).
 */
export type EventKind = "status" | "progress";

/** For each field, the kinds of event that carry it; a field no event carries is always the answer's. */
export type Carriers<T> = Partial<Record<keyof T, readonly EventKind[]>>;

export class EventMarks<T> {
  private readonly counts = new Map<string, number>();

  constructor(private readonly carriers: Carriers<T>) {}

  /** An event about the job arrived. */
  note(id: string, kind: EventKind): void {
    const key = `${kind} ${id}`;
    this.counts.set(key, (this.counts.get(key) ?? 0) + 1);
  }

  /**
   * Forgets the jobs not in `ids` (removed, cleared, no longer listed), so
   * the marks do not grow with every job the page ever saw. An answer about
   * a job forgotten meanwhile finds no job to change.
   */
  keepOnly(ids: Iterable<string>): void {
    const kept = new Set(ids);
    for (const key of this.counts.keys()) {
      if (!kept.has(key.slice(key.indexOf(" ") + 1))) this.counts.delete(key);
    }
  }

  /** How many jobs the marks remember. */
  get size(): number {
    return new Set([...this.counts.keys()].map((key) => key.slice(key.indexOf(" ") + 1))).size;
  }

  private count(id: string, kind: EventKind): number {
    return this.counts.get(`${kind} ${id}`) ?? 0;
  }

  /**
   * Sends a command about the jobs; resolves, once it succeeded, with a
   * function that keeps of a job's changes those that no event reported
   * meanwhile.
   */
  async send(ids: readonly string[], command: () => Promise<unknown>): Promise<(id: string, changes: Partial<T>) => Partial<T>> {
    const kinds: EventKind[] = ["status", "progress"];
    const before = new Map(ids.map((id) => [id, kinds.map((kind) => this.count(id, kind))]));
    await command();
    const heard = (id: string, kind: EventKind) => this.count(id, kind) !== before.get(id)?.[kinds.indexOf(kind)];
    return (id, changes) => {
      const kept: Partial<T> = {};
      for (const field of Object.keys(changes) as (keyof T)[]) {
        if (!(this.carriers[field] ?? []).some((kind) => heard(id, kind))) kept[field] = changes[field];
      }
      return kept;
    };
  }
}
