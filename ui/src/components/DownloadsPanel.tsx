import {
  Circle,
  CircleAlert,
  CircleCheck,
  Download,
  LoaderCircle,
  type LucideIcon,
  Pause,
  Play,
  RotateCcw,
  Trash2,
  X,
} from "lucide-react";
import { memo, type ReactNode, useEffect, useMemo } from "react";
import { readableError } from "../lib/errorText";
import { useDerived, useSameList } from "../lib/derived";
import { fileNameOf, formatFileSize } from "../lib/format";
import { findById } from "../lib/lists";
import { queueSummary } from "../lib/media";
import type { DownloadJob } from "../lib/types";
import { type DownloadState, registerDownloadListeners, useDownloadStore } from "../stores/downloadStore";
import { NoticeBanner } from "./NotQueuedNotice";
import { RefusalLine } from "./RefusalLine";
import { type ListBlock, listItem, type ListPlace, positionBlocks, WindowedBlocks } from "./WindowedBlocks";

function StatusMark({ status }: { status: DownloadJob["status"] }) {
  switch (status) {
    case "downloading":
      return <LoaderCircle size={18} className="animate-spin text-accent-primary" aria-label="Downloading" />;
    case "paused":
      return <Pause size={18} className="text-status-paused" aria-label="Paused" />;
    case "completed":
      return <CircleCheck size={18} className="text-accent-success" aria-label="Completed" />;
    case "failed":
      return <CircleAlert size={18} className="text-accent-error" aria-label="Failed" />;
    default:
      return <Circle size={18} className="text-fg-disabled" aria-label="Pending" />;
  }
}

/** "Complete", "Failed", else the bytes held over the total ("..." while the total is unknown). */
export function downloadSizeText(job: Pick<DownloadJob, "status" | "bytes_downloaded" | "total_bytes">): string {
  if (job.status === "completed") return "Complete";
  if (job.status === "failed") return "Failed";
  const total = job.total_bytes > 0 ? formatFileSize(job.total_bytes) : "...";
  return `${formatFileSize(job.bytes_downloaded)} / ${total}`;
}

/**
 * The name the file has (or will have) in its folder when it is not the
 * media's own: the core gives a download whose name is taken in the folder
 * the next free one ("clip (2).mov"), when queued or when it ends. Null when
 * the names are the same, or the download failed.
 */
export function savedNameText(job: Pick<DownloadJob, "status" | "filename" | "destination_path">): string | null {
  const saved = fileNameOf(job.destination_path);
  if (!saved || saved === job.filename || job.status === "failed") return null;
  return `${job.status === "completed" ? "Saved as" : "Saving as"} ${saved}`;
}

function IconButton({ label, onClick, children }: { label: string; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      onClick={onClick}
      className="flex h-7 w-7 items-center justify-center rounded text-fg-secondary hover:bg-bg-active hover:text-fg-primary"
    >
      {children}
    </button>
  );
}

interface CardProps extends ListPlace {
  job: DownloadJob;
}

export function DownloadCard({ job, position, listLength }: CardProps) {
  const { pauseDownload, resumeDownload, retryDownload, cancelDownload, setRefusal } = useDownloadStore.getState();
  const refusal = useDownloadStore((state) => state.refusals[job.id]);
  const ended = job.status === "completed" || job.status === "failed";
  const savedName = savedNameText(job);
  return (
    <div
      className="flex items-center gap-3 rounded border border-border-default bg-bg-secondary px-3 py-2"
      {...listItem({ position, listLength })}
      data-testid="download-card"
      data-job-id={job.id}
      data-status={job.status}
      data-filename={job.filename}
    >
      <StatusMark status={job.status} />
      <div className="flex min-w-0 flex-1 flex-col gap-1">
        <div className="flex items-center gap-3">
          <span className="min-w-0 flex-1 truncate" title={job.filename}>
            {job.filename}
          </span>
          <span className="shrink-0 text-[12px] text-fg-secondary" data-testid="download-size">
            {downloadSizeText(job)}
          </span>
        </div>
        {savedName && (
          <span className="truncate text-[12px] text-fg-secondary" title={job.destination_path} data-testid="download-saved-as">
            {savedName}
          </span>
        )}
        {!ended && (
          <div className="h-1.5 overflow-hidden rounded bg-progress-bg">
            <div
              data-testid="download-progress"
              className={`h-full transition-[width] duration-300 ${job.status === "paused" ? "bg-fg-disabled" : "bg-progress-fill"}`}
              style={{ width: `${Math.round(job.progress * 100)}%` }}
            />
          </div>
        )}
        {job.status === "failed" && job.error_message && (
          // Wrapped, not cut: the reason often follows a long address.
          <span
            className="text-[12px] [overflow-wrap:anywhere] text-accent-error"
            title={job.error_message}
            data-testid="download-error"
          >
            {readableError(job.error_message)}
          </span>
        )}
        {refusal && <RefusalLine text={refusal} testId="download-refusal" onDismiss={() => setRefusal(job.id, null)} />}
      </div>
      <div className="flex shrink-0 items-center">
        {job.status === "downloading" && (
          <IconButton label="Pause" onClick={() => void pauseDownload(job.id)}>
            <Pause size={14} />
          </IconButton>
        )}
        {job.status === "paused" && (
          <IconButton label="Resume" onClick={() => void resumeDownload(job.id)}>
            <Play size={14} />
          </IconButton>
        )}
        {job.status === "failed" && (
          <IconButton label="Retry" onClick={() => void retryDownload(job.id)}>
            <RotateCcw size={14} />
          </IconButton>
        )}
        {job.status !== "completed" && (
          <IconButton label="Cancel" onClick={() => void cancelDownload(job.id)}>
            <X size={14} />
          </IconButton>
        )}
      </div>
    </div>
  );
}

/** The card of the download with that id, drawn again only when that download changes. */
const StoredDownloadCard = memo(function StoredDownloadCard({ id, ...card }: Omit<CardProps, "job"> & { id: string }) {
  const job = useDownloadStore((state) => findById(state.downloadJobs, id));
  return job ? <DownloadCard job={job} {...card} /> : null;
});

const DownloadBlock = memo(function DownloadBlock({ ids, from, to }: { ids: string[]; from: number; to: number }) {
  const cards = [];
  for (let at = from; at < to; at++) {
    cards.push(<StoredDownloadCard key={ids[at]} id={ids[at]} position={at + 1} listLength={ids.length} />);
  }
  return cards;
});

/** Cards drawn per block of the list. */
const DOWNLOAD_BLOCK_SIZE = 20;
// A card of one line and its bar, and the gap under it, until one is measured.
const DOWNLOAD_CARD_HEIGHT = 60;

type Entry = Pick<DownloadJob, "id" | "status">;
const entriesOf = (state: DownloadState): Entry[] => state.downloadJobs.map(({ id, status }) => ({ id, status }));
const sameEntries = (a: Entry[], b: Entry[]) =>
  a.length === b.length && a.every((entry, i) => entry.id === b[i].id && entry.status === b[i].status);

export function DownloadQueueView() {
  // The ids and statuses: a download's progress does not draw the view again, only its card.
  const jobs = useDerived(useDownloadStore, entriesOf, sameEntries);
  const ids = useSameList(useMemo(() => jobs.map((job) => job.id), [jobs]));
  const { pauseAllDownloads, resumeAllDownloads, clearPendingDownloads, clearCompletedDownloads, dismissQueueNotice } =
    useDownloadStore.getState();
  const notice = useDownloadStore((state) => state.queueNotice);
  const noticeBanner = notice && (
    <NoticeBanner notice={notice} onDismiss={dismissQueueNotice} testId="download-notice" className="rounded border" />
  );

  if (jobs.length === 0) {
    return (
      <div className="flex h-full flex-col gap-3">
        {noticeBanner}
        <div className="flex flex-1 flex-col items-center justify-center gap-2 text-fg-secondary" data-testid="downloads-empty">
          <Download size={40} className="text-fg-disabled" />
          <span className="text-[15px]">No downloads</span>
          <span className="text-[12px] text-fg-disabled">Use Browse Media to select files for download</span>
        </div>
      </div>
    );
  }

  // Each whole-queue button shows only while some job has the status it acts on.
  const actions: { label: string; icon: LucideIcon; when: DownloadJob["status"]; run: () => Promise<void> }[] = [
    { label: "Pause All", icon: Pause, when: "downloading", run: pauseAllDownloads },
    { label: "Resume All", icon: Play, when: "paused", run: resumeAllDownloads },
    { label: "Clear Pending", icon: Trash2, when: "pending", run: clearPendingDownloads },
    { label: "Clear Completed", icon: Trash2, when: "completed", run: clearCompletedDownloads },
  ];
  return (
    <div className="flex h-full min-h-0 flex-col gap-3" data-testid="download-queue-view">
      <div className="flex items-center justify-between gap-2">
        <div className="flex flex-col">
          <h2 className="text-[15px] font-semibold">Download Queue</h2>
          <span className="text-[12px] text-fg-secondary" data-testid="download-summary">
            {queueSummary(jobs)}
          </span>
        </div>
        <div className="flex flex-wrap justify-end gap-2" role="toolbar" aria-label="Download queue actions">
          {actions
            .filter((action) => jobs.some((job) => job.status === action.when))
            .map(({ label, icon: Icon, run }) => (
              <button key={label} type="button" className="btn btn-secondary" onClick={() => void run()}>
                <Icon size={14} />
                {label}
              </button>
            ))}
        </div>
      </div>
      {noticeBanner}
      <WindowedBlocks
        className="min-h-0 flex-1 overflow-y-auto"
        role="list"
        aria-label="Downloads"
        data-testid="download-list"
        blocks={positionBlocks(ids.length, DOWNLOAD_BLOCK_SIZE)}
        itemHeight={DOWNLOAD_CARD_HEIGHT}
        blockClassName="flex flex-col gap-2 pb-2"
        renderBlock={(block: ListBlock) => <DownloadBlock ids={ids} from={block.from} to={block.to} />}
      />
    </div>
  );
}

/** The view "downloads": each showing reloads the list (and subscribes the events the first time). */
export function DownloadsPanel() {
  useEffect(() => {
    void registerDownloadListeners();
  }, []);
  return <DownloadQueueView />;
}
