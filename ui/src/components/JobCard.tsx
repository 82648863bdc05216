import {
  AlertTriangle,
  CheckCircle2,
  Circle,
  ExternalLink,
  Loader2,
  PackageCheck,
  Pause,
  PauseCircle,
  Play,
  RotateCcw,
  Trash2,
  X,
} from "lucide-react";
import { memo, type ReactNode } from "react";
import { invoke } from "../lib/bridge";
import { readableError } from "../lib/errorText";
import { displayPath, fileNameOf, formatSize, truncateFileName } from "../lib/format";
import { type RefusableAction, runRefusable } from "../lib/refusals";
import type { Job, JobStatus, ProcessingMode, Project } from "../lib/types";
import { jobById, jobEvents, useJobStore } from "../stores/jobStore";
import { RefusalLine } from "./RefusalLine";
import { type ListBlock, listItem, type ListPlace, positionBlocks, WindowedBlocks } from "./WindowedBlocks";

export const modeLabels: Record<ProcessingMode, string> = {
  normal: "Normal",
  process_only: "Process Only",
  direct_upload: "Direct Upload",
};

export const statusBadges: Record<JobStatus, { label: string; className: string }> = {
  pending: { label: "Pending", className: "badge badge-pending" },
  encoding: { label: "Encoding", className: "badge badge-encoding" },
  uploading: { label: "Uploading", className: "badge badge-uploading" },
  paused: { label: "Paused", className: "badge badge-paused" },
  complete: { label: "Complete", className: "badge badge-complete" },
  failed: { label: "Failed", className: "badge badge-failed" },
  cancelled: { label: "Cancelled", className: "badge badge-cancelled" },
  processed: { label: "Processed", className: "badge badge-processed" },
};

function StatusMark({ status }: { status: JobStatus }) {
  switch (status) {
    case "complete":
      return <CheckCircle2 size={18} className="text-status-complete" />;
    case "failed":
      return <AlertTriangle size={18} className="text-status-failed" />;
    case "encoding":
    case "uploading":
      return <Loader2 size={18} className="animate-spin text-status-encoding" />;
    case "paused":
      return <PauseCircle size={18} className="text-status-paused" />;
    case "processed":
      return <PackageCheck size={18} className="text-status-processed" />;
    default:
      return <Circle size={18} className="text-status-pending" />;
  }
}

const inProgress = (status: JobStatus) => status === "encoding" || status === "uploading" || status === "paused";

interface Action extends RefusableAction {
  title: string;
  icon: ReactNode;
  shown: boolean;
}

function actionsFor(job: Job): Action[] {
  const store = useJobStore.getState;
  const jobCommand = (name: string) => invoke(name, { jobId: job.id });
  // The status the command leads to, shown at once where the core has not
  // reported something newer meanwhile (see EventMarks).
  const thenShow = async (name: string, changes: Partial<Job>) => {
    const unreported = await jobEvents.send([job.id], () => jobCommand(name));
    store().updateJob(job.id, unreported(job.id, changes));
  };
  return [
    {
      title: "Open in browser",
      icon: <ExternalLink size={14} />,
      shown: job.status === "complete" && !!job.media_id,
      run: async () => {
        await invoke("open_media_in_browser", { projectId: job.project_id, mediaId: job.media_id });
      },
      failure: "Failed to open in browser:",
      refused: "Could not open in browser",
    },
    {
      title: "Pause upload",
      icon: <Pause size={14} />,
      shown: job.status === "uploading",
      run: () => thenShow("pause_job", { status: "paused" }),
      failure: "Failed to pause job:",
      refused: "Not paused",
    },
    {
      title: "Resume upload",
      icon: <Play size={14} />,
      shown: job.status === "paused",
      // The progress stays: a resumed upload goes on from its confirmed parts.
      run: () => thenShow("resume_job", { status: "pending" }),
      failure: "Failed to resume job:",
      refused: "Not resumed",
    },
    {
      title: "Retry",
      icon: <RotateCcw size={14} />,
      shown: job.status === "failed",
      run: () => thenShow("retry_job", { status: "pending", progress: 0, error_message: null }),
      failure: "Failed to retry job:",
      refused: "Not retried",
    },
    {
      title: "Cancel",
      icon: <X size={14} />,
      shown: job.status === "pending",
      run: () => thenShow("cancel_job", { status: "cancelled" }),
      failure: "Failed to cancel job:",
      refused: "Not cancelled",
    },
    {
      title: "Remove from queue",
      icon: <Trash2 size={14} />,
      shown: job.status !== "encoding" && job.status !== "uploading",
      run: async () => {
        await jobCommand("remove_job");
        store().removeJob(job.id);
      },
      failure: "Failed to remove job:",
      refused: "Not removed",
    },
  ];
}

/** Runs a card's action; a refusal stays on the card until the next action on the job, or until dismissed. */
function runAction(id: string, action: Action): Promise<void> {
  return runRefusable(id, action, useJobStore.getState().setRefusal);
}

/**
 * The proxy file a finished job left on this computer, by what the card calls
 * it: a process-only job's proxy (the copy beside its source or in the chosen
 * folder, else the one in the cache), or the copy an uploaded job kept.
 */
function keptProxy(job: Job): { label: string; path: string } | null {
  if (job.status === "processed" && job.proxy_path) return { label: "Proxy", path: job.proxy_path };
  if (job.status === "complete" && job.local_proxy_path) return { label: "Local copy", path: job.local_proxy_path };
  return null;
}

/** The label and the path, cut in its folders so the file name stays in view. */
function ProxyPath({ label, path }: { label: string; path: string }) {
  const shown = displayPath(path);
  const name = fileNameOf(shown);
  const folder = shown.slice(0, shown.length - name.length);
  return (
    <div className="flex min-w-0 overflow-hidden text-[12px] whitespace-nowrap text-fg-secondary" title={shown} data-testid="job-proxy-path">
      <span className="shrink-0 whitespace-pre">{label}: </span>
      {/* The folder gives way first; the name is cut only when it alone is wider than the card. */}
      <span className="min-w-0 shrink-[1000] truncate">{folder}</span>
      <span className="min-w-0 truncate" data-testid="job-proxy-name">
        {name}
      </span>
    </div>
  );
}

/** What a paused job's card says of its upload when it has not begun. */
function uploadNotStarted(job: Job): string {
  return job.job_type === "proxy" && job.processing_mode === "normal" ? "Encoded, upload not started" : "Upload not started";
}

interface CardProps extends ListPlace {
  job: Job;
  projects: Project[];
  selectable: boolean;
  selected: boolean;
  onSelectChange: (id: string, selected: boolean) => void;
}

export function JobCard({ job, projects, selectable, selected, onSelectChange, position, listLength }: CardProps) {
  const name = fileNameOf(job.source_path);
  const path = displayPath(job.source_path);
  const size = formatSize(job.proxy_file_size ?? job.file_size);
  const sizeTitle = job.proxy_file_size ? `Original: ${formatSize(job.file_size)}` : undefined;
  const projectName = job.project_id
    ? (projects.find((project) => project.id === job.project_id)?.name ?? "Unknown Project")
    : null;
  const badge = statusBadges[job.status] ?? { label: job.status, className: "badge" };
  const uploadShare = useJobStore((state) => state.uploadShares[job.id]);
  const refusal = useJobStore((state) => state.refusals[job.id]);
  // A paused job shows how far its upload came, or that it has not begun.
  const progress = job.status === "paused" ? uploadShare : job.progress;
  const showsProgress = inProgress(job.status) && progress !== undefined;
  const kept = keptProxy(job);

  return (
    <div
      className="card flex items-start gap-3"
      {...listItem({ position, listLength })}
      data-testid="job-card"
      data-status={job.status}
      data-job-id={job.id}
    >
      {selectable && job.status === "processed" && (
        <input
          type="checkbox"
          className="mt-1"
          aria-label={`Select ${name}`}
          checked={selected}
          onChange={(event) => onSelectChange(job.id, event.target.checked)}
        />
      )}
      <span className="mt-0.5 shrink-0">
        <StatusMark status={job.status} />
      </span>
      <div className="flex min-w-0 flex-1 flex-col gap-1">
        <div className="flex min-w-0 items-center gap-2">
          <span className="truncate font-medium" title={name} data-testid="job-name">
            {truncateFileName(name, 50)}
          </span>
          {job.job_type === "proxy" && (
            <span className="rounded bg-accent-primary/20 px-1.5 text-[10px] font-semibold text-accent-info">
              PROXY
            </span>
          )}
          <span className={badge.className} data-testid="job-status">
            {badge.label}
          </span>
        </div>
        <div className="truncate text-[12px] text-fg-secondary" title={path}>
          {path}
        </div>
        <div className="flex flex-wrap items-center gap-3 text-[12px] text-fg-secondary">
          <span title={sizeTitle} data-testid="job-size">
            {size}
          </span>
          {showsProgress && <span data-testid="job-progress">{progress.toFixed(1)}%</span>}
          {job.status === "paused" && !showsProgress && <span data-testid="job-upload-note">{uploadNotStarted(job)}</span>}
          {job.hardware_encoder && job.hardware_encoder !== "None" && <span>{job.hardware_encoder}</span>}
        </div>
        <div className="flex flex-wrap items-center gap-3 text-[12px] text-fg-secondary">
          {projectName !== null && (
            <span title="Project" data-testid="job-project">
              {projectName}
            </span>
          )}
          <span title="Processing Mode">{modeLabels[job.processing_mode] ?? job.processing_mode}</span>
          {job.process_with_azure && <span title="AI Analysis enabled">AI</span>}
          {job.upload_source_after_proxy && <span title="Upload source file after proxy">+Source</span>}
        </div>
        {showsProgress && (
          <div className="progress-bar mt-1" role="progressbar" aria-valuenow={progress} aria-valuemin={0} aria-valuemax={100}>
            <div className="progress-bar-fill" style={{ width: `${Math.min(100, Math.max(0, progress))}%` }} />
          </div>
        )}
        {/* Where the finished proxy is, so the user can find it. */}
        {kept && <ProxyPath label={kept.label} path={kept.path} />}
        {job.error_message && (
          <div className="break-words text-[12px] text-accent-error" title={job.error_message} data-testid="job-error">
            {readableError(job.error_message)}
          </div>
        )}
        {refusal && (
          <RefusalLine text={refusal} testId="job-refusal" onDismiss={() => useJobStore.getState().setRefusal(job.id, null)} />
        )}
      </div>
      <div className="flex shrink-0 items-center gap-1">
        {actionsFor(job)
          .filter((action) => action.shown)
          .map((action) => (
            <button
              key={action.title}
              type="button"
              className="rounded p-1.5 text-fg-secondary hover:bg-bg-active hover:text-fg-primary"
              title={action.title}
              aria-label={action.title}
              onClick={() => void runAction(job.id, action)}
            >
              {action.icon}
            </button>
          ))}
      </div>
    </div>
  );
}

/** The card of the job with that id, drawn again only when that job (or what the card is given) changes. */
const StoredJobCard = memo(function StoredJobCard({ id, ...card }: Omit<CardProps, "job"> & { id: string }) {
  const job = useJobStore((state) => jobById(state, id));
  return job ? <JobCard job={job} {...card} /> : null;
});

interface ListProps {
  /** The listed jobs' ids, in order. */
  ids: string[];
  projects: Project[];
  selectedJobIds: Set<string>;
  onSelectChange: (id: string, selected: boolean) => void;
  /** Some listed job is "processed": processed cards carry their check box. */
  selectable: boolean;
}

/** Cards drawn per block of the list. */
export const JOB_BLOCK_SIZE = 10;
// A card of four lines and the gap under it, until one is measured.
const CARD_HEIGHT = 120;

type BlockProps = ListProps & { from: number; to: number };

const JobBlock = memo(function JobBlock({ ids, from, to, projects, selectedJobIds, onSelectChange, selectable }: BlockProps) {
  const cards = [];
  for (let at = from; at < to; at++) {
    const id = ids[at];
    cards.push(
      <StoredJobCard
        key={id}
        id={id}
        projects={projects}
        selectable={selectable}
        selected={selectedJobIds.has(id)}
        onSelectChange={onSelectChange}
        position={at + 1}
        listLength={ids.length}
      />,
    );
  }
  return cards;
});

/**
 * The cards of a queue, drawn as far as they are in view: 2,000 jobs cost
 * about what 20 do to show, and a job's progress redraws its card alone.
 */
export function JobList({ ids, ...rest }: ListProps) {
  const blocks = positionBlocks(ids.length, JOB_BLOCK_SIZE);
  return (
    <WindowedBlocks
      className="min-h-0 flex-1 overflow-y-auto"
      role="list"
      aria-label="Jobs"
      data-testid="job-list"
      blocks={blocks}
      itemHeight={CARD_HEIGHT}
      blockClassName="flex flex-col gap-2 pb-2"
      renderBlock={(block: ListBlock) => <JobBlock ids={ids} from={block.from} to={block.to} {...rest} />}
    />
  );
}
