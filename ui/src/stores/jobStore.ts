import { create } from "zustand";
import { appendNew } from "../lib/lists";
import type { Job, JobStatusPayload } from "../lib/types";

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
  isProcessing: false,
  heldEvents: [],
  setJobs: (jobs) => set({ jobs }),
  addJobs: (jobs) => set((state) => ({ jobs: appendNew(state.jobs, jobs) })),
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
      if (!state.jobs.some((job) => job.id === id)) return {};
      const jobs = state.jobs.map((job) => (job.id === id ? { ...job, ...changes } : job));
      const busy = jobs.some((job) => job.status === "encoding" || job.status === "uploading" || job.status === "pending");
      return busy ? { jobs } : { jobs, isProcessing: false };
    }),
  removeJob: (id) => set((state) => ({ jobs: state.jobs.filter((job) => job.id !== id) })),
  setProcessing: (isProcessing) => set({ isProcessing }),
  getProxyQueueJobs: () => get().jobs.filter(inProxyQueue),
  getProxyQueueActiveCount: () =>
    get().jobs.filter((job) => job.job_type === "proxy" && job.status === "encoding").length,
  getUploadJobs: () => get().jobs.filter(inUploadQueue),
  getUploadActiveCount: () => get().jobs.filter((job) => job.status === "uploading").length,
}));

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
