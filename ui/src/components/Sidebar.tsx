import { ChevronRight, Download, FolderSearch, Film, type LucideIcon, Plus, ScrollText, Upload } from "lucide-react";
import type { ReactNode } from "react";
import { formatFileSize } from "../lib/format";
import type { ViewId } from "../lib/pageEvents";
import { sameFields, useDerived } from "../lib/derived";
import type { DownloadJob, Job } from "../lib/types";
import { useDownloadStore } from "../stores/downloadStore";
import { inProxyQueue, useJobStore } from "../stores/jobStore";

interface Props {
  activeView: ViewId;
  onSelectView: (view: ViewId) => void;
  showDebugLogs: boolean;
}

interface Entry {
  id: ViewId;
  label: string;
  icon: LucideIcon;
  color: string;
  badge?: { count: number; colours: string };
  lines?: ReactNode[];
}

const UPLOAD_SIZE_STATUSES = new Set(["pending", "uploading", "processed", "paused"]);
const FINISHED = new Set(["complete", "failed", "cancelled"]);

const size = (job: Job) => job.proxy_file_size ?? job.file_size ?? 0;

/** The sidebar's figures of the two processing queues, in one pass over the jobs. */
export function queueFigures(jobs: readonly Job[]) {
  const figures = { proxyJobs: 0, proxySize: 0, encoding: 0, openUploads: 0, uploadSize: 0, uploading: 0 };
  for (const job of jobs) {
    if (job.status === "uploading") figures.uploading += 1;
    if (job.job_type === "proxy" && job.status === "encoding") figures.encoding += 1;
    if (inProxyQueue(job)) {
      figures.proxyJobs += 1;
      figures.proxySize += size(job);
    } else {
      if (!FINISHED.has(job.status)) figures.openUploads += 1;
      if (UPLOAD_SIZE_STATUSES.has(job.status)) figures.uploadSize += size(job);
    }
  }
  return figures;
}

const figuresOf = (state: { jobs: Job[] }) => queueFigures(state.jobs);
const downloadFiguresOf = (state: { downloadJobs: DownloadJob[] }) => {
  let downloading = 0;
  let pending = 0;
  for (const job of state.downloadJobs) {
    if (job.status === "downloading") downloading += 1;
    else if (job.status === "pending") pending += 1;
  }
  return { downloading, pending };
};

export function Sidebar({ activeView, onSelectView, showDebugLogs }: Props) {
  // Figures, not the lists: a progress event changes none of them, so the sidebar is not drawn again for it.
  const { proxyJobs, proxySize, encoding, openUploads, uploadSize, uploading } = useDerived(useJobStore, figuresOf, sameFields);
  const { downloading, pending: pendingDownloads } = useDerived(useDownloadStore, downloadFiguresOf, sameFields);

  const entries: Entry[] = [
    { id: "add-files", label: "Add Files", icon: Plus, color: "text-accent-success" },
    {
      id: "proxy",
      label: "Proxy Queue",
      icon: Film,
      color: "text-accent-primary",
      badge: { count: proxyJobs, colours: "bg-accent-primary text-white" },
      lines: [
        proxyJobs > 0 && (
          <span key="size" className="text-fg-secondary">
            {formatFileSize(proxySize)}
          </span>
        ),
        encoding > 0 && (
          // The primary accent reads too dark on the selected entry's background.
          <span key="activity" className="text-status-encoding">
            {encoding} encoding...
          </span>
        ),
      ],
    },
    {
      id: "uploads",
      label: "Upload Queue",
      icon: Upload,
      color: "text-accent-info",
      badge: { count: openUploads, colours: "bg-accent-info text-bg-primary" },
      lines: [
        openUploads > 0 && (
          <span key="size" className="text-fg-secondary">
            {formatFileSize(uploadSize)}
          </span>
        ),
        uploading > 0 && (
          <span key="activity" className="text-accent-info">
            {uploading} uploading...
          </span>
        ),
      ],
    },
    { id: "media-browser", label: "Download Media", icon: FolderSearch, color: "text-accent-success" },
    {
      id: "downloads",
      label: "Download Queue",
      icon: Download,
      color: "text-accent-success",
      badge: { count: downloading + pendingDownloads, colours: "bg-accent-success text-bg-primary" },
      lines: [
        downloading > 0 && (
          <span key="activity" className="text-accent-success">
            {downloading} downloading...
          </span>
        ),
      ],
    },
  ];
  if (showDebugLogs) {
    entries.push({ id: "logs", label: "Debug Logs", icon: ScrollText, color: "text-fg-secondary" });
  }

  return (
    <nav className="flex w-64 shrink-0 flex-col gap-1 overflow-y-auto border-r border-border-subtle bg-bg-sidebar p-4">
      {entries.map((entry) => {
        const active = entry.id === activeView;
        const Icon = entry.icon;
        const lines = (entry.lines ?? []).filter(Boolean);
        return (
          <button
            key={entry.id}
            type="button"
            data-testid={`sidebar-${entry.id}`}
            aria-current={active ? "page" : undefined}
            onClick={() => onSelectView(entry.id)}
            // Tight enough that the longest label keeps a two-digit badge beside it.
            className={`flex w-full items-center gap-2 rounded border px-2.5 py-2 text-left ${
              active ? "border-accent-primary bg-accent-primary/20" : "border-transparent hover:bg-bg-active"
            }`}
          >
            <Icon size={18} className={`shrink-0 ${entry.color}`} />
            <span className="flex min-w-0 flex-1 flex-col">
              <span className="flex items-center gap-2">
                <span className="truncate">{entry.label}</span>
                {entry.badge && entry.badge.count > 0 && (
                  <span
                    data-testid={`badge-${entry.id}`}
                    className={`shrink-0 rounded-full px-1.5 text-[12px] leading-[18px] ${entry.badge.colours}`}
                  >
                    {entry.badge.count}
                  </span>
                )}
              </span>
              {lines.length > 0 && <span className="flex flex-col text-[12px] leading-4">{lines}</span>}
            </span>
            <ChevronRight size={14} className={active ? "text-accent-primary" : "text-fg-disabled"} />
          </button>
        );
      })}
    </nav>
  );
}
