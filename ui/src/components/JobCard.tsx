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
import type { ReactNode } from "react";
import { invoke } from "../lib/bridge";
import { readableError } from "../lib/errorText";
import { focusKeeper } from "../lib/focus";
import { displayPath, fileNameOf, formatSize, truncateFileName } from "../lib/format";
import type { Job, JobStatus, ProcessingMode, Project } from "../lib/types";
import { useJobStore } from "../stores/jobStore";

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

interface Action {
  title: string;
  icon: ReactNode;
  shown: boolean;
  run: () => Promise<void>;
  failure: string;
}

function actionsFor(job: Job): Action[] {
  const store = useJobStore.getState;
  const jobCommand = (name: string) => invoke(name, { jobId: job.id });
  return [
    {
      title: "Open in browser",
      icon: <ExternalLink size={14} />,
      shown: job.status === "complete" && !!job.media_id,
      run: async () => {
        await invoke("open_media_in_browser", { projectId: job.project_id, mediaId: job.media_id });
      },
      failure: "Failed to open in browser:",
    },
    {
      title: "Pause upload",
      icon: <Pause size={14} />,
      shown: job.status === "uploading",
      run: async () => {
        await jobCommand("pause_job");
        store().updateJob(job.id, { status: "paused" });
      },
      failure: "Failed to pause job:",
    },
    {
      title: "Resume upload",
      icon: <Play size={14} />,
      shown: job.status === "paused",
      run: async () => {
        await jobCommand("resume_job");
        store().updateJob(job.id, { status: "pending", progress: 0 });
      },
      failure: "Failed to resume job:",
    },
    {
      title: "Retry",
      icon: <RotateCcw size={14} />,
      shown: job.status === "failed",
      run: async () => {
        await jobCommand("retry_job");
        store().updateJob(job.id, { status: "pending", progress: 0, error_message: null });
      },
      failure: "Failed to retry job:",
    },
    {
      title: "Cancel",
      icon: <X size={14} />,
      shown: job.status === "pending",
      run: async () => {
        await jobCommand("cancel_job");
        store().updateJob(job.id, { status: "cancelled" });
      },
      failure: "Failed to cancel job:",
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
    },
  ];
}

interface CardProps {
  job: Job;
  projects: Project[];
  selectable: boolean;
  selected: boolean;
  onSelectChange: (id: string, selected: boolean) => void;
}

export function JobCard({ job, projects, selectable, selected, onSelectChange }: CardProps) {
  const name = fileNameOf(job.source_path);
  const path = displayPath(job.source_path);
  const size = formatSize(job.proxy_file_size ?? job.file_size);
  const sizeTitle = job.proxy_file_size ? `Original: ${formatSize(job.file_size)}` : undefined;
  const projectName = job.project_id
    ? (projects.find((project) => project.id === job.project_id)?.name ?? "Unknown Project")
    : null;
  const badge = statusBadges[job.status] ?? { label: job.status, className: "badge" };

  return (
    <div className="card flex items-start gap-3" data-testid="job-card" data-status={job.status} data-job-id={job.id}>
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
          {inProgress(job.status) && <span data-testid="job-progress">{job.progress.toFixed(1)}%</span>}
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
        {inProgress(job.status) && (
          <div className="progress-bar mt-1" role="progressbar" aria-valuenow={job.progress} aria-valuemin={0} aria-valuemax={100}>
            <div className="progress-bar-fill" style={{ width: `${Math.min(100, Math.max(0, job.progress))}%` }} />
          </div>
        )}
        {job.status === "processed" && job.proxy_path && (
          // Where the finished proxy is, so the user can find it.
          <div className="truncate text-[12px] text-fg-secondary" title={displayPath(job.proxy_path)} data-testid="job-proxy-path">
            Proxy: {displayPath(job.proxy_path)}
          </div>
        )}
        {job.error_message && (
          <div className="break-words text-[12px] text-accent-error" title={job.error_message} data-testid="job-error">
            {readableError(job.error_message)}
          </div>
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
              onClick={(event) => {
                const keepFocus = focusKeeper(event.currentTarget);
                action.run().then(keepFocus, (error) => console.error(action.failure, error));
              }}
            >
              {action.icon}
            </button>
          ))}
      </div>
    </div>
  );
}

interface ListProps {
  jobs: Job[];
  projects: Project[];
  selectedJobIds: Set<string>;
  onSelectChange: (id: string, selected: boolean) => void;
}

export function JobList({ jobs, projects, selectedJobIds, onSelectChange }: ListProps) {
  const selectable = jobs.some((job) => job.status === "processed");
  return (
    <div className="flex flex-col gap-2" data-testid="job-list">
      {jobs.map((job) => (
        <JobCard
          key={job.id}
          job={job}
          projects={projects}
          selectable={selectable}
          selected={selectedJobIds.has(job.id)}
          onSelectChange={onSelectChange}
        />
      ))}
    </div>
  );
}
