import { create } from "zustand";
import { changesMore } from "../lib/derived";
import { type EventKind, EventMarks } from "../lib/eventMarks";
import { appendNew, findById, keptFor, mergeById, without } from "../lib/lists";
import type { Job, JobStatus, JobStatusPayload } from "../lib/types";

/** A proxy job stays in the proxy queue until its encode ends; see inUploadQueue. */
export function inProxyQueue(job: Job): boolean {
  if (job.job_type !== "proxy") return false;
  if (job.processing_mode === "process_only") return true;
  if (job.processing_mode !== "normal") return false;
  return (
    job.status === "pending" || job.status === "encoding" || (job.status === "failed" && !job.proxy_path)
  );
}

/** Every job falls in exactly one of the two queues. */
export function inUploadQueue(job: Job): boolean {
  return !inProxyQueue(job);
}

export interface JobState {
  jobs: Job[];
  /** Counts the changes of `jobs` other than a job's progress (see useDerived). */
  listVersion: number;
  isProcessing: boolean;
  /**
   * The user paused the queue (and has not started it since). The core stops
   * an upload after the part on its way, an encode only once it ends.
   */
  pauseRequested: boolean;
  /**
   * How far each job's upload has come, in percent (the share of its parts
   * the service confirmed), as far as the page has seen it; absent while the
   * job's upload has not begun. A paused upload goes on from here when
   * resumed, and a job paused before its upload has none.
   */
  uploadShares: Record<string, number>;
  /**
   * Why the core could not carry out the user's last action on a job. It
   * stays, wherever the job is listed, until the user acts on that job again
   * or dismisses it: the job moving on does not make it unsaid.
   */
  refusals: Record<string, string>;
  /**
   * The core's job events that came before the first full job list, in
   * order; null once that list has been taken. The list is read while events
   * already flow, so an event can overtake it.
   */
  heldEvents: (() => void)[] | null;
  setJobs: (jobs: Job[]) => void;
  /** Adds the jobs not held yet (an event and an answer can both bring one). */
  addJobs: (jobs: Job[]) => void;
  /** Applies a change the core reported: now, or right after the first full list when that has not come yet. */
  applyEvent: (apply: () => void) => void;
  /**
   * Takes the first full list (null when it could not be read) and then
   * applies the events held until now, in order, so a job created or changed
   * while the list was on its way is neither lost nor shown as it was before.
   */
  takeFirstList: (jobs: Job[] | null) => void;
  /**
   * Merges the changes into the job. A change of status alone to "encoding"
   * or "uploading" starts that stage's progress: an encode at 0 %, an upload
   * where it stood (0 % when it had not begun).
   */
  updateJob: (id: string, changes: Partial<Job>) => void;
  removeJob: (id: string) => void;
  setProcessing: (value: boolean) => void;
  setPauseRequested: (value: boolean) => void;
  /** Shows why an action on the job could not be carried out; null clears it. */
  setRefusal: (id: string, text: string | null) => void;
  getProxyQueueJobs: () => Job[];
  getProxyQueueActiveCount: () => number;
  getUploadJobs: () => Job[];
  getUploadActiveCount: () => number;
}

const ENDED = new Set<JobStatus>(["complete", "failed", "cancelled", "processed"]);

/** The share of a stored upload session's parts the service confirmed, in percent. */
export function storedUploadShare(job: Job): number | undefined {
  const stored = job.upload_progress;
  if (!stored || ENDED.has(job.status)) return undefined;
  if (stored.chunk_size && stored.total_bytes > 0) {
    const parts = Math.max(1, Math.ceil(stored.total_bytes / stored.chunk_size));
    return Math.min(100, (stored.completed_parts.length / parts) * 100);
  }
  return stored.total_bytes > 0 ? Math.min(100, (stored.uploaded_bytes / stored.total_bytes) * 100) : 0;
}

/** The upload shares after a change of one job (see updateJob), and the change with its stage's progress. */
function withStageProgress(
  shares: Record<string, number>,
  id: string,
  changes: Partial<Job>,
): { shares: Record<string, number>; changes: Partial<Job> } {
  const { status } = changes;
  const statusOnly = !("progress" in changes);
  if (status === "uploading") {
    const progress = statusOnly ? (shares[id] ?? 0) : (changes.progress ?? 0);
    return { shares: shares[id] === progress ? shares : { ...shares, [id]: progress }, changes: { ...changes, progress } };
  }
  if (status === "encoding") {
    return { shares: without(shares, id), changes: statusOnly ? { ...changes, progress: 0 } : changes };
  }
  if (status && ENDED.has(status)) return { shares: without(shares, id), changes };
  return { shares, changes };
}

export const useJobStore = create<JobState>()((set, get) => ({
  jobs: [],
  listVersion: 0,
  isProcessing: false,
  pauseRequested: false,
  uploadShares: {},
  refusals: {},
  heldEvents: [],
  setJobs: (jobs) => {
    const ids = new Set(jobs.map((job) => job.id));
    jobEvents.keepOnly(ids);
    set((state) => {
      // What the page saw of an upload is newer than what the list read from the table.
      const uploadShares = { ...keptFor(state.uploadShares, ids) };
      for (const job of jobs) {
        const stored = storedUploadShare(job);
        if (stored !== undefined && !(job.id in uploadShares)) uploadShares[job.id] = stored;
      }
      return { jobs, listVersion: state.listVersion + 1, uploadShares, refusals: keptFor(state.refusals, ids) };
    });
  },
  addJobs: (jobs) =>
    set((state) => {
      const next = appendNew(state.jobs, jobs);
      return next === state.jobs ? {} : { jobs: next, listVersion: state.listVersion + 1 };
    }),
  applyEvent: (apply) => {
    const held = get().heldEvents;
    if (held) set({ heldEvents: [...held, apply] });
    else apply();
  },
  takeFirstList: (jobs) => {
    const held = get().heldEvents;
    if (jobs) get().setJobs(jobs);
    if (!held) return;
    set({ heldEvents: null });
    for (const apply of held) apply();
  },
  updateJob: (id, requested) =>
    set((state) => {
      const before = findById(state.jobs, id);
      if (!before) return {};
      const { shares: uploadShares, changes } = withStageProgress(state.uploadShares, id, requested);
      const jobs = mergeById(state.jobs, id, changes);
      const listVersion = changesMore(before, changes, ["progress"]) ? state.listVersion + 1 : state.listVersion;
      const busy = jobs.some((job) => job.status === "encoding" || job.status === "uploading" || job.status === "pending");
      return { jobs, listVersion, uploadShares, ...(busy ? {} : { isProcessing: false }) };
    }),
  removeJob: (id) => {
    jobEvents.keepOnly(get().jobs.flatMap((job) => (job.id === id ? [] : [job.id])));
    set((state) => ({
      jobs: state.jobs.filter((job) => job.id !== id),
      listVersion: state.listVersion + 1,
      uploadShares: without(state.uploadShares, id),
      refusals: without(state.refusals, id),
    }));
  },
  setProcessing: (isProcessing) => set({ isProcessing }),
  setPauseRequested: (pauseRequested) => set({ pauseRequested }),
  setRefusal: (id, text) =>
    set((state) => ({ refusals: text === null ? without(state.refusals, id) : { ...state.refusals, [id]: text } })),
  getProxyQueueJobs: () => get().jobs.filter(inProxyQueue),
  getProxyQueueActiveCount: () =>
    get().jobs.filter((job) => job.job_type === "proxy" && job.status === "encoding").length,
  getUploadJobs: () => get().jobs.filter(inUploadQueue),
  getUploadActiveCount: () => get().jobs.filter((job) => job.status === "uploading").length,
}));

/** The job with that id, as the store holds it. */
export function jobById(state: Pick<JobState, "jobs">, id: string): Job | undefined {
  return findById(state.jobs, id);
}

/** The core's "job-progress" and "job-status" events so far, per job (see EventMarks). */
export const jobEvents = new EventMarks<Job>({
  status: ["status", "progress"],
  progress: ["progress"],
  error_message: ["status"],
  media_id: ["status"],
  proxy_file_size: ["status"],
});

/** Applies a change the core reported by event about one job. */
export function applyJobEvent(id: string, kind: EventKind, changes: Partial<Job>): void {
  jobEvents.note(id, kind);
  const store = useJobStore.getState;
  store().applyEvent(() => store().updateJob(id, changes));
}

/** A job as a queue view lists it: it moves between lists and filters by status alone. */
export interface QueueEntry {
  id: string;
  status: JobStatus;
}

/**
 * The jobs of a queue, in store order, by id and status. It changes when a
 * job joins, leaves or changes status, not when a job only makes progress.
 */
export function queueEntries(jobs: readonly Job[], queue: "proxy" | "uploads"): QueueEntry[] {
  const entries: QueueEntry[] = [];
  for (const job of jobs) {
    if (inProxyQueue(job) === (queue === "proxy")) entries.push({ id: job.id, status: job.status });
  }
  return entries;
}

export function sameEntries(a: readonly QueueEntry[], b: readonly QueueEntry[]): boolean {
  return a.length === b.length && a.every((entry, i) => entry.id === b[i].id && entry.status === b[i].status);
}

/**
 * Applies a "job-status" payload: error and media id always, the proxy size
 * and the two proxy paths only when sent (a status event of a pause or a
 * resume carries none of them, and they stay as they were). The core announces the start of an encode or an upload by
 * status alone; the store starts that stage's progress (see updateJob), so a
 * card never shows the encode's 100 % for an upload, nor 0 % for an upload
 * that goes on from its confirmed parts.
 */
export function jobStatusChanges(payload: JobStatusPayload): Partial<Job> {
  const changes: Partial<Job> = {
    status: payload.status,
    error_message: payload.error ?? null,
    media_id: payload.media_id ?? null,
  };
  if ("proxy_file_size" in payload) changes.proxy_file_size = payload.proxy_file_size ?? null;
  if ("proxy_path" in payload) changes.proxy_path = payload.proxy_path ?? null;
  if ("local_proxy_path" in payload) changes.local_proxy_path = payload.local_proxy_path ?? null;
  return changes;
}
