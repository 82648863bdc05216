import { HelpCircle, Pause, Play, Settings, Trash2 } from "lucide-react";
import { useEffect } from "react";
import { invoke } from "../lib/bridge";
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
  ready: number;
  /** The ready jobs (pending, running, paused) of each queue; together they make `ready`. */
  readyProxy: number;
  readyUploads: number;
}

const READY = new Set(["pending", "encoding", "uploading", "paused"]);

export function footerCounts(jobs: Job[]): FooterCounts {
  const count = (status: string) => jobs.filter((job) => job.status === status).length;
  const encoding = jobs.filter((job) => job.job_type === "proxy" && job.status === "encoding").length;
  const uploading = count("uploading");
  const pending = count("pending");
  const paused = count("paused");
  const active = encoding + uploading;
  const readyProxy = jobs.filter((job) => READY.has(job.status) && inProxyQueue(job)).length;
  return {
    total: jobs.length,
    pending,
    paused,
    completed: count("complete"),
    failed: count("failed"),
    cancelled: count("cancelled"),
    processed: count("processed"),
    encoding,
    uploading,
    active,
    ready: pending + active + paused,
    readyProxy,
    readyUploads: pending + active + paused - readyProxy,
  };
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
export function footerSummary(c: FooterCounts, isProcessing: boolean): { lead: string | null; extras: string[] } {
  if (c.total === 0) return { lead: "No files in queue", extras: [] };
  let lead: string | null = null;
  const extras: string[] = [];
  if (isProcessing) {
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

export function QueueFooter({ selectedQueue, onOpenHelp }: Props) {
  const jobs = useJobStore((state) => state.jobs);
  const isProcessing = useJobStore((state) => state.isProcessing);
  const setProcessing = useJobStore((state) => state.setProcessing);
  const removeJob = useJobStore((state) => state.removeJob);
  const updateRequired = useConnectionStore((state) => state.updateRequired);
  const counts = footerCounts(jobs);
  const toClear = clearSet(jobs, selectedQueue);

  useEffect(() => {
    if (isProcessing && counts.active === 0 && counts.pending === 0) setProcessing(false);
  }, [isProcessing, counts.active, counts.pending, setProcessing]);

  const toggle = async () => {
    try {
      if (isProcessing) {
        await invoke("pause_processing");
        setProcessing(false);
      } else {
        await invoke("start_processing");
        setProcessing(true);
      }
    } catch (error) {
      console.error("Failed to toggle processing:", error);
    }
  };

  const clear = async () => {
    try {
      for (const job of toClear) {
        await invoke("remove_job", { jobId: job.id });
        removeJob(job.id);
      }
    } catch (error) {
      console.error("Failed to clear completed jobs:", error);
    }
  };

  const summary = footerSummary(counts, isProcessing);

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
        {toClear.length > 0 && (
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
        <button
          type="button"
          className="btn btn-primary"
          // Nothing new starts under the update-required screen; a running queue can still be paused.
          disabled={!isProcessing && (updateRequired || (counts.pending === 0 && counts.paused === 0))}
          onClick={() => void toggle()}
        >
          {isProcessing ? <Pause size={14} /> : <Play size={14} />}
          {isProcessing ? "Pause" : "Start Processing"}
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
