import { HelpCircle, Pause, Play, Settings, Trash2 } from "lucide-react";
import { useEffect } from "react";
import { invoke } from "../lib/bridge";
import { sendOpenSettings, type QueueId } from "../lib/pageEvents";
import type { Job } from "../lib/types";
import { inProxyQueue, isOpenUpload, useJobStore } from "../stores/jobStore";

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
  pending: number;
  paused: number;
  completed: number;
  failed: number;
  processed: number;
  encoding: number;
  uploading: number;
  active: number;
  ready: number;
  proxy: number;
  openUploads: number;
}

export function footerCounts(jobs: Job[]): FooterCounts {
  const count = (status: string) => jobs.filter((job) => job.status === status).length;
  const encoding = jobs.filter((job) => job.job_type === "proxy" && job.status === "encoding").length;
  const uploading = count("uploading");
  const pending = count("pending");
  const paused = count("paused");
  const active = encoding + uploading;
  return {
    pending,
    paused,
    completed: count("complete"),
    failed: count("failed"),
    processed: count("processed"),
    encoding,
    uploading,
    active,
    ready: pending + active + paused,
    proxy: jobs.filter(inProxyQueue).length,
    openUploads: jobs.filter((job) => !inProxyQueue(job) && isOpenUpload(job)).length,
  };
}

/** The left-hand summary line of the footer. */
export function footerSummary(c: FooterCounts, isProcessing: boolean): string {
  let text: string;
  if (isProcessing) {
    text = `Processing: ${c.active}`;
    if (c.active !== 0) text += ` (${c.encoding} encoding, ${c.uploading} uploading)`;
  } else if (c.ready !== 0) {
    text = `Ready: ${c.ready} ${c.ready === 1 ? "file" : "files"}`;
    if (c.proxy !== 0 || c.openUploads !== 0) text += ` (${c.proxy} proxy, ${c.openUploads} uploads)`;
  } else {
    text = "No files in queue";
  }
  return text;
}

export function QueueFooter({ selectedQueue, onOpenHelp }: Props) {
  const jobs = useJobStore((state) => state.jobs);
  const isProcessing = useJobStore((state) => state.isProcessing);
  const setProcessing = useJobStore((state) => state.setProcessing);
  const removeJob = useJobStore((state) => state.removeJob);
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

  const extras: string[] = [];
  if (counts.paused) extras.push(`${counts.paused} paused`);
  if (counts.processed) extras.push(`${counts.processed} ready for upload`);
  if (counts.completed) extras.push(`${counts.completed} completed`);
  if (counts.failed) extras.push(`${counts.failed} failed`);

  return (
    <footer
      className="flex items-center gap-4 border-t border-border-subtle bg-bg-secondary px-4 py-2"
      data-testid="queue-footer"
    >
      <div className="flex min-w-0 flex-1 items-center gap-4 text-[12px] text-fg-secondary">
        <span data-testid="footer-summary">{footerSummary(counts, isProcessing)}</span>
        {extras.map((text) => (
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
          disabled={!isProcessing && counts.pending === 0 && counts.paused === 0}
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
