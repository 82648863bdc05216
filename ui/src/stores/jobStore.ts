import { create } from "zustand";
import { changesMore } from "../lib/derived";
import { type EventKind, EventMarks } from "../lib/eventMarks";
import { appendNew, findById, mergeById } from "../lib/lists";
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
  updateJob: (id: string, changes: Partial<Job>) => void;
  removeJob: (id: string) => void;
  setProcessing: (value: boolean) => void;
  getProxyQueueJobs: () => Job[];
  getProxyQueueActiveCount: () => number;
  getUploadJobs: () => Job[];
  getUploadActiveCount: () => number;
}

export const useJobStore = create<JobState>()((set, get) => ({
  jobs: [],
  listVersion: 0,
  isProcessing: false,
  heldEvents: [],
  setJobs: (jobs) => set((state) => ({ jobs, listVersion: state.listVersion + 1 })),
  addJobs: (jobs) =>
    set((state) => {
      const next = appendNew(state.jobs, jobs);
      return next === state.jobs ? {} : { jobs: next, listVersion: state.listVersion + 1 };
    }),
  applyEvent: (apply) => {
    const held = get().heldEvents;
    if (held) held.push(apply);
    else apply();
  },
  takeFirstList: (jobs) => {
    const held = get().heldEvents;
    if (jobs) get().setJobs(jobs);
    if (!held) return;
    set({ heldEvents: null });
    for (const apply of held) apply();
  },
  updateJob: (id, changes) =>
    set((state) => {
      const jobs = mergeById(state.jobs, id, changes);
      if (jobs === state.jobs) return {};
      const listVersion = changesMore(findById(state.jobs, id), changes, ["progress"]) ? state.listVersion + 1 : state.listVersion;
      const busy = jobs.some((job) => job.status === "encoding" || job.status === "uploading" || job.status === "pending");
      return busy ? { jobs, listVersion } : { jobs, listVersion, isProcessing: false };
    }),
  removeJob: (id) =>
    set((state) => ({ jobs: state.jobs.filter((job) => job.id !== id), listVersion: state.listVersion + 1 })),
  setProcessing: (isProcessing) => set({ isProcessing }),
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
 * only when sent. The core starts the encode and the upload each at 0 % and
 * announces the start by status alone, so the card's progress starts there
 * too (not at the encode's 100 % until the first part is confirmed).
 */
export function jobStatusChanges(payload: JobStatusPayload): Partial<Job> {
  const changes: Partial<Job> = {
    status: payload.status,
    error_message: payload.error ?? null,
    media_id: payload.media_id ?? null,
  };
  if (payload.status === "encoding" || payload.status === "uploading") changes.progress = 0;
  if ("proxy_file_size" in payload) changes.proxy_file_size = payload.proxy_file_size ?? null;
  if ("proxy_path" in payload) changes.proxy_path = payload.proxy_path ?? null;
  return changes;
}
