import { HelpCircle, Pause, Play, Settings, Trash2 } from "lucide-react";
import { useEffect } from "react";
import { invoke } from "../lib/bridge";
import { sameFields, useDerived } from "../lib/derived";
import { sendOpenSettings, type QueueId } from "../lib/pageEvents";
import type { Job } from "../lib/types";
import { useConnectionStore } from "../stores/connectionStore";
import { inProxyQueue, useJobStore } from "../stores/jobStore";

interface Props {
  selectedQueue?: QueueId;
  onOpenHelp: () => void;
}

const FINISHED = new Set(["complete", "failed", "cancelled"]);

/** The jobs "Clear" removes from the queue shown. */
export function clearSet(jobs: Job[], queue: QueueId | undefined): Job[] {
  if (!queue) return [];
  return jobs.filter((job) => {
    if (!FINISHED.has(job.status)) return false;
    if (queue === "proxy") {
      return (
        job.job_type === "proxy" &&
        (job.processing_mode === "process_only" ||
          (job.processing_mode === "normal" && (job.status === "failed" || job.status === "cancelled")))
      );
    }
    return job.job_type === "hires" || job.processing_mode === "direct_upload" || job.processing_mode === "normal";
  });
}

export interface FooterCounts {
  total: number;
  pending: number;
  paused: number;
  completed: number;
  failed: number;
  cancelled: number;
  processed: number;
  encoding: number;
  uploading: number;
  active: number;
  /** Jobs waiting or running; paused jobs are counted apart, once. */
  ready: number;
  /** The ready jobs of each queue; together they make `ready`. */
  readyProxy: number;
  readyUploads: number;
}

const READY = new Set(["pending", "encoding", "uploading"]);

/** The footer's counts, in one pass over the jobs. */
export function footerCounts(jobs: readonly Job[]): FooterCounts {
  const by: Record<string, number> = {};
  let encoding = 0;
  let readyProxy = 0;
  for (const job of jobs) {
    by[job.status] = (by[job.status] ?? 0) + 1;
    if (job.job_type === "proxy" && job.status === "encoding") encoding += 1;
    if (READY.has(job.status) && inProxyQueue(job)) readyProxy += 1;
  }
  const pending = by.pending ?? 0;
  const paused = by.paused ?? 0;
  const uploading = by.uploading ?? 0;
  const active = encoding + uploading;
  return {
    total: jobs.length,
    pending,
    paused,
    completed: by.complete ?? 0,
    failed: by.failed ?? 0,
    cancelled: by.cancelled ?? 0,
    processed: by.processed ?? 0,
    encoding,
    uploading,
    active,
    ready: pending + active,
    readyProxy,
    readyUploads: pending + active - readyProxy,
  };
}

/**
 * What the queue is doing, as the footer tells it: "running" (with its
 * Pause) when the user started it and the page has not seen it end, or some
 * job encodes or uploads however it got there (a job resumed from its card
 * runs without Start Processing); "pausing" when the user paused it while
 * jobs still run: the core stops an encode only once it ends, an upload
 * after the part on its way; "idle" otherwise.
 */
export type QueueState = "running" | "pausing" | "idle";

export function queueState(c: FooterCounts, isProcessing: boolean, pauseRequested: boolean): QueueState {
  if (pauseRequested && !isProcessing) return c.active > 0 ? "pausing" : "idle";
  return isProcessing || c.active > 0 ? "running" : "idle";
}

/** When a pause asked for while jobs run takes effect. */
function pausingText(c: FooterCounts): string {
  if (c.encoding > 0) {
    return `Pausing: takes effect when ${c.encoding === 1 ? "the encode in progress ends" : "the encodes in progress end"} (${c.encoding} encoding)`;
  }
  return `Pausing: takes effect when the part on its way is uploaded (${c.uploading} uploading)`;
}

/** "(1 encoding, 2 uploading)", leaving out the parts that are 0; empty when all are. */
function breakdown(parts: [number, string][]): string {
  const shown = parts.filter(([n]) => n !== 0).map(([n, word]) => `${n} ${word}`);
  return shown.length ? ` (${shown.join(", ")})` : "";
}

/**
 * The footer's summary: a lead (what runs or is ready) and the counts of the
 * other statuses. "No files in queue" only when the queue is empty, so a
 * queue holding only finished jobs reads "1 failed", not "No files in queue".
 */
export function footerSummary(c: FooterCounts, state: QueueState): { lead: string | null; extras: string[] } {
  if (c.total === 0) return { lead: "No files in queue", extras: [] };
  let lead: string | null = null;
  const extras: string[] = [];
  if (state === "pausing") {
    lead = pausingText(c);
    if (c.pending) extras.push(`${c.pending} waiting`);
  } else if (state === "running") {
    lead = `Processing: ${c.active}${breakdown([[c.encoding, "encoding"], [c.uploading, "uploading"]])}`;
    if (c.pending) extras.push(`${c.pending} waiting`);
  } else if (c.ready !== 0) {
    lead = `Ready: ${c.ready} ${c.ready === 1 ? "file" : "files"}`;
    lead += breakdown([[c.readyProxy, "proxy"], [c.readyUploads, c.readyUploads === 1 ? "upload" : "uploads"]]);
  }
  if (c.paused) extras.push(`${c.paused} paused`);
  if (c.processed) extras.push(`${c.processed} ready for upload`);
  if (c.completed) extras.push(`${c.completed} completed`);
  if (c.failed) extras.push(`${c.failed} failed`);
  if (c.cancelled) extras.push(`${c.cancelled} cancelled`);
  return { lead, extras };
}

/** The toggle: its text, and whether it can be pressed. */
export function footerToggle(c: FooterCounts, state: QueueState, updateRequired: boolean): { label: string; disabled: boolean } {
  // Nothing new starts under the update-required screen; a running queue can still be paused.
  if (state === "running") return { label: "Pause", disabled: false };
  // While pausing, Start Processing withdraws the pause: the encode goes on to its upload.
  const nothingToStart = c.pending === 0 && c.paused === 0 && state !== "pausing";
  return { label: "Start Processing", disabled: updateRequired || nothingToStart };
}

const countsOf = (state: { jobs: Job[] }) => footerCounts(state.jobs);
const CLEAR_COUNTS: Record<QueueId | "none", (state: { jobs: Job[] }) => number> = {
  proxy: (state) => clearSet(state.jobs, "proxy").length,
  uploads: (state) => clearSet(state.jobs, "uploads").length,
  none: () => 0,
};

export function QueueFooter({ selectedQueue, onOpenHelp }: Props) {
  // Counts, not the list: a progress event changes none of them, so the footer is not drawn again for it.
  const counts = useDerived(useJobStore, countsOf, sameFields);
  const isProcessing = useJobStore((state) => state.isProcessing);
  const pauseRequested = useJobStore((state) => state.pauseRequested);
  const { setProcessing, setPauseRequested, removeJob } = useJobStore.getState();
  const updateRequired = useConnectionStore((state) => state.updateRequired);
  const clearCount = useDerived(useJobStore, CLEAR_COUNTS[selectedQueue ?? "none"], Object.is);
  const state = queueState(counts, isProcessing, pauseRequested);

  useEffect(() => {
    if (isProcessing && counts.active === 0 && counts.pending === 0) setProcessing(false);
  }, [isProcessing, counts.active, counts.pending, setProcessing]);

  const toggle = async () => {
    try {
      if (state === "running") {
        await invoke("pause_processing");
        setProcessing(false);
        setPauseRequested(true);
      } else {
        await invoke("start_processing");
        setPauseRequested(false);
        setProcessing(true);
      }
    } catch (error) {
      console.error("Failed to toggle processing:", error);
    }
  };

  const clear = async () => {
    try {
      for (const job of clearSet(useJobStore.getState().jobs, selectedQueue)) {
        await invoke("remove_job", { jobId: job.id });
        removeJob(job.id);
      }
    } catch (error) {
      console.error("Failed to clear completed jobs:", error);
    }
  };

  const summary = footerSummary(counts, state);
  const toggleState = footerToggle(counts, state, updateRequired);

  return (
    <footer
      className="flex items-center gap-4 border-t border-border-subtle bg-bg-secondary px-4 py-2"
      data-testid="queue-footer"
    >
      <div
        // Wraps onto a second line rather than dropping counts in a narrow window.
        className="flex min-w-0 flex-1 flex-wrap items-center gap-x-4 text-[12px] whitespace-nowrap text-fg-secondary"
        data-testid="footer-summary"
        data-summary={[summary.lead, ...summary.extras].filter(Boolean).join(" | ")}
      >
        {summary.lead && <span>{summary.lead}</span>}
        {summary.extras.map((text) => (
          <span key={text}>{text}</span>
        ))}
      </div>
      <div className="flex items-center gap-2">
        {clearCount > 0 && (
          <button
            type="button"
            className="btn btn-secondary"
            title="Clear completed, failed, and cancelled jobs"
            onClick={() => void clear()}
          >
            <Trash2 size={14} />
            Clear
          </button>
        )}
        <button type="button" className="btn btn-primary" disabled={toggleState.disabled} onClick={() => void toggle()}>
          {state === "running" ? <Pause size={14} /> : <Play size={14} />}
          {toggleState.label}
        </button>
        <button type="button" className="btn btn-secondary px-2" title="Help" aria-label="Help" onClick={onOpenHelp}>
          <HelpCircle size={16} />
        </button>
        <button
          type="button"
          className="btn btn-secondary px-2"
          title="Settings"
          aria-label="Settings"
          onClick={sendOpenSettings}
        >
          <Settings size={16} />
        </button>
      </div>
    </footer>
  );
}
