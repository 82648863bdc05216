import { ChevronRight, Download, FolderSearch, Film, type LucideIcon, Plus, ScrollText, Upload } from "lucide-react";
import type { ReactNode } from "react";
import { formatFileSize } from "../lib/format";
import type { ViewId } from "../lib/pageEvents";
import type { Job } from "../lib/types";
import { useDownloadStore } from "../stores/downloadStore";
import { useJobStore } from "../stores/jobStore";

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

function sizeSum(jobs: Job[]): number {
  return jobs.reduce((sum, job) => sum + (job.proxy_file_size ?? job.file_size ?? 0), 0);
}

const UPLOAD_SIZE_STATUSES = new Set(["pending", "uploading", "processed", "paused"]);

export function Sidebar({ activeView, onSelectView, showDebugLogs }: Props) {
  // Subscribing to the lists redraws the entries; the selectors read the same state.
  useJobStore((state) => state.jobs);
  const store = useJobStore.getState();
  const downloadJobs = useDownloadStore((state) => state.downloadJobs);

  const proxyJobs = store.getProxyQueueJobs();
  const encoding = store.getProxyQueueActiveCount();
  const uploadJobs = store.getUploadJobs();
  const openUploads = uploadJobs.filter((job) => !["complete", "failed", "cancelled"].includes(job.status)).length;
  const uploading = store.getUploadActiveCount();
  const downloading = useDownloadStore.getState().getActiveDownloadCount();
  const pendingDownloads = downloadJobs.filter((job) => job.status === "pending").length;

  const entries: Entry[] = [
    { id: "add-files", label: "Add Files", icon: Plus, color: "text-accent-success" },
    {
      id: "proxy",
      label: "Proxy Queue",
      icon: Film,
      color: "text-accent-primary",
      badge: { count: proxyJobs.length, colours: "bg-accent-primary text-white" },
      lines: [
        proxyJobs.length > 0 && (
          <span key="size" className="text-fg-secondary">
            {formatFileSize(sizeSum(proxyJobs))}
          </span>
        ),
        encoding > 0 && (
          <span key="activity" className="text-accent-primary">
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
            {formatFileSize(sizeSum(uploadJobs.filter((job) => UPLOAD_SIZE_STATUSES.has(job.status))))}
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
