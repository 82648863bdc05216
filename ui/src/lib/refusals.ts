import { actionRefusal, readableError, refusedState } from "./errorText";
import { counted } from "./format";
import { names, type Notice } from "./notQueued";

// What the page tells the user when the core did not carry out an action on
// a job (a card's button) or on a whole queue (its toolbar's buttons). It
// stays until the user acts on that job (or that queue) again, or dismisses
// it: the job moving on does not make it unsaid. Decided by the failure's
// kind, never by its words (see actionRefusal).

/** An action on one job. */
export interface RefusableAction {
  run: () => Promise<void>;
  /** The console text of a failure ("Failed to cancel job:"). */
  failure: string;
  /** What the card says when the core did not carry it out ("Not cancelled"). */
  refused: string;
}

/** Where a job's refusal is kept: a text per job id, null clears it. */
export type SetRefusal = (id: string, text: string | null) => void;

/**
 * Runs an action on the job `id`: the refusal of the job's last action goes,
 * and a failure is written to the console and kept as the job's refusal.
 * `subject` is what the card calls the job ("download").
 */
export async function runRefusable(id: string, action: RefusableAction, setRefusal: SetRefusal, subject?: string): Promise<void> {
  setRefusal(id, null);
  try {
    await action.run();
  } catch (error) {
    console.error(action.failure, error);
    setRefusal(id, actionRefusal(action.refused, error, subject));
  }
}

/** A job a queue-wide action did not reach, by its name. */
export interface Refused {
  name: string;
  error: unknown;
}

/**
 * What a queue-wide action left undone: a title counting the jobs by
 * `subject` with the `outcome` ("2 downloads not resumed"), then one line per
 * reason naming its jobs ("clip.mov, b.mov: downloading now"); null when
 * nothing was refused.
 */
export function refusalsNotice(refused: Refused[], subject: string, outcome: string): Notice | null {
  if (refused.length === 0) return null;
  const byReason = new Map<string, string[]>();
  for (const { name, error } of refused) {
    const reason = refusedState(error) ?? readableError(error);
    byReason.set(reason, [...(byReason.get(reason) ?? []), name]);
  }
  return {
    title: `${counted(refused.length, subject)} ${outcome}`,
    lines: [...byReason].map(([reason, named]) => `${names(named)}: ${reason}`),
  };
}
