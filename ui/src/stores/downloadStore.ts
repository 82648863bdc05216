import { create } from "zustand";
import { invoke, listen } from "../lib/bridge";
import { type EventKind, EventMarks } from "../lib/eventMarks";
import { changesMore } from "../lib/derived";
import { readableError } from "../lib/errorText";
import { appendNew, findById, keptFor, mergeById, without } from "../lib/lists";
import type { Notice } from "../lib/notQueued";
import { type Refused, refusalsNotice, runRefusable } from "../lib/refusals";
import type {
  BackendLogPayload,
  DownloadJob,
  DownloadProgressPayload,
  DownloadStatusPayload,
  MediaItem,
  SharedMediaItem,
} from "../lib/types";
import { type LogLevel, useLogStore } from "./logStore";

export interface DownloadState {
  mediaItems: MediaItem[];
  selectedMediaIds: Set<string>;
  isLoadingMedia: boolean;
  mediaError: string | null;
  currentProjectId: string | null;
  downloadJobs: DownloadJob[];
  /** Counts the changes of `downloadJobs` other than a download's progress (see useDerived). */
  listVersion: number;
  /**
   * Why the core did not carry out the user's last action on a download, by
   * its id: on its card until the user acts on it again or dismisses it.
   */
  refusals: Record<string, string>;
  /** What the queue's last whole-queue action (Pause All, Clear Pending, ...) left undone, until the next or a dismiss. */
  queueNotice: Notice | null;
  sharedMediaItems: SharedMediaItem[];
  selectedSharedFilenames: Set<string>;
  currentShareToken: string | null;
  shareError: string | null;
  isLoadingShare: boolean;

  fetchMediaForProject: (projectId: string) => Promise<void>;
  toggleMediaSelection: (id: string) => void;
  clearSelection: () => void;
  queueDownloads: (destination: string, downloadType: string) => Promise<void>;
  startDownloads: () => Promise<void>;
  pauseDownload: (jobId: string) => Promise<void>;
  resumeDownload: (jobId: string) => Promise<void>;
  cancelDownload: (jobId: string) => Promise<void>;
  retryDownload: (jobId: string) => Promise<void>;
  pauseAllDownloads: () => Promise<void>;
  resumeAllDownloads: () => Promise<void>;
  clearCompletedDownloads: () => Promise<void>;
  clearPendingDownloads: () => Promise<void>;
  refreshDownloadJobs: () => Promise<void>;
  updateDownloadJob: (id: string, changes: Partial<DownloadJob>) => void;
  /** Shows why an action on the download could not be carried out; null clears it. */
  setRefusal: (id: string, text: string | null) => void;
  dismissQueueNotice: () => void;
  resolveShareLink: (linkOrToken: string) => Promise<void>;
  toggleSharedSelection: (filename: string) => void;
  clearSharedSelection: () => void;
  queueSharedDownloads: (destination: string, downloadType: string) => Promise<void>;
  clearShareSession: () => void;
  getActiveDownloadCount: () => number;
  getPendingDownloadCount: () => number;
  getSelectedItems: () => MediaItem[];
  getSelectedSharedItems: () => SharedMediaItem[];
}

const PROGRESS_FIELDS: (keyof DownloadJob)[] = ["progress", "bytes_downloaded", "total_bytes"];

/** Runs a store action; a failure is written to the console with its fixed text and changes nothing. */
async function attempt(failure: string, action: () => Promise<void>): Promise<void> {
  try {
    await action();
  } catch (error) {
    console.error(failure, error);
  }
}

/** Runs an action on one download from its card; a refusal stays on the card (see runRefusable). */
function onCard(jobId: string, failure: string, refused: string, run: () => Promise<void>): Promise<void> {
  return runRefusable(jobId, { run, failure, refused }, useDownloadStore.getState().setRefusal, "download");
}

/**
 * Runs a whole-queue action; a failure is written to the console and said in
 * the queue's notice under `title`, and changes nothing.
 */
async function onQueue(failure: string, title: string, run: () => Promise<void>): Promise<void> {
  useDownloadStore.setState({ queueNotice: null });
  try {
    await run();
  } catch (error) {
    console.error(failure, error);
    useDownloadStore.setState({ queueNotice: { title, lines: [readableError(error)] } });
  }
}

/**
 * Acts on each job of the given statuses (all of the first status, then the
 * next), as the list stands now, each after the previous answer. A failure
 * is logged with the job's id, the next job is still tried, and the queue's
 * notice names the jobs left as they were.
 */
async function eachInTurn(
  statuses: string[],
  act: (jobId: string) => Promise<void>,
  failure: string,
  outcome: string,
): Promise<void> {
  const { downloadJobs, setRefusal } = useDownloadStore.getState();
  useDownloadStore.setState({ queueNotice: null });
  const chosen = statuses.flatMap((status) => downloadJobs.filter((candidate) => candidate.status === status));
  const refused: Refused[] = [];
  for (const job of chosen) {
    // The user acts on the job again: what its card said of the last action goes.
    setRefusal(job.id, null);
    try {
      await act(job.id);
    } catch (error) {
      console.error(failure, job.id, error);
      refused.push({ name: job.filename, error });
    }
  }
  useDownloadStore.setState({ queueNotice: refusalsNotice(refused, "download", outcome) });
}

/**
 * Resumes a paused download. The core stores it "pending" and starts it when
 * a place in the queue is free, reporting only that start: the answer shows
 * it waiting at once, unless an event has reported something newer meanwhile.
 */
async function resumeOne(jobId: string): Promise<void> {
  const unreported = await downloadEvents.send([jobId], () => invoke("resume_download", { jobId }));
  useDownloadStore.getState().updateDownloadJob(jobId, unreported(jobId, { status: "pending" }));
}

async function pauseOne(jobId: string): Promise<void> {
  await invoke("pause_download", { jobId });
}

/** What the page keeps per download, for the downloads listed now: their event marks and their refusals. */
function keepOnlyListed(): void {
  const ids = useDownloadStore.getState().downloadJobs.map((job) => job.id);
  downloadEvents.keepOnly(ids);
  const { refusals } = useDownloadStore.getState();
  const kept = keptFor(refusals, new Set(ids));
  if (kept !== refusals) useDownloadStore.setState({ refusals: kept });
}

// Changes to the job list made while a full list is on its way (core events,
// answers of the page's own commands) are made at once and again on top of
// that list when it arrives, in order: the core may have read its table
// before them, and its answer must not undo them. Every change is a plain
// function of the list, so making it twice gives what making it once does.
let listsOnTheirWay = 0;
let changesMeanwhile: ((jobs: DownloadJob[]) => DownloadJob[])[] = [];

/** Changes the list; `progressOnly`: the change moves a download's progress and nothing else. */
function changeJobs(change: (jobs: DownloadJob[]) => DownloadJob[], progressOnly = false): void {
  if (listsOnTheirWay > 0) changesMeanwhile.push(change);
  const before = useDownloadStore.getState().downloadJobs.length;
  useDownloadStore.setState((state) => ({
    downloadJobs: change(state.downloadJobs),
    listVersion: progressOnly ? state.listVersion : state.listVersion + 1,
  }));
  if (useDownloadStore.getState().downloadJobs.length < before) keepOnlyListed();
}

async function takeFullList(read: () => Promise<DownloadJob[]>): Promise<void> {
  listsOnTheirWay += 1;
  try {
    const list = await read();
    useDownloadStore.setState((state) => ({
      downloadJobs: changesMeanwhile.reduce((jobs, change) => change(jobs), list),
      listVersion: state.listVersion + 1,
    }));
    keepOnlyListed();
  } finally {
    listsOnTheirWay -= 1;
    if (listsOnTheirWay === 0) changesMeanwhile = [];
  }
}

/**
 * Queues a selection by one of the two queueing commands, adds the jobs and
 * empties that selection, then starts the queue. A refusal changes nothing
 * (the selection stays) and the queue is not started.
 */
function queueAndStart(
  failure: string,
  command: string,
  args: Record<string, unknown>,
  emptied: Pick<DownloadState, "selectedMediaIds"> | Pick<DownloadState, "selectedSharedFilenames">,
): Promise<void> {
  return attempt(failure, async () => {
    const jobs = await invoke<DownloadJob[]>(command, args);
    useDownloadStore.setState(emptied);
    changeJobs((list) => appendNew(list, jobs));
    await useDownloadStore.getState().startDownloads();
  });
}

/**
 * One item of queue_downloads. The listed size is that of the original file: the
 * core holds a download whose answer gives no length to it, so it goes along only
 * with an original and only when the listing knew it.
 */
function queueItem(item: MediaItem, downloadType: string): { media_id: string; filename: string; file_size?: number } {
  const known = downloadType === "original" && Number.isSafeInteger(item.file_size) && item.file_size > 0;
  return known
    ? { media_id: item.id, filename: item.filename, file_size: item.file_size }
    : { media_id: item.id, filename: item.filename };
}

function toggled(set: Set<string>, value: string): Set<string> {
  const next = new Set(set);
  if (next.has(value)) next.delete(value);
  else next.add(value);
  return next;
}

/**
 * The token of a pasted share link, as the core takes it: blanks around the text
 * and a "#..." part dropped, then what follows the first "token=" up to "&", else
 * the whole text.
 */
export function shareTokenOf(linkOrToken: string): string {
  const text = linkOrToken.replace(/^[ \t\r\n\f\v]+|[ \t\r\n\f\v]+$/g, "").split("#")[0];
  const at = text.indexOf("token=");
  if (at < 0) return text;
  const rest = text.slice(at + "token=".length);
  const end = rest.indexOf("&");
  return end < 0 ? rest : rest.slice(0, end);
}

export const useDownloadStore = create<DownloadState>()((set, get) => ({
  mediaItems: [],
  selectedMediaIds: new Set(),
  isLoadingMedia: false,
  mediaError: null,
  currentProjectId: null,
  downloadJobs: [],
  listVersion: 0,
  refusals: {},
  queueNotice: null,
  sharedMediaItems: [],
  selectedSharedFilenames: new Set(),
  currentShareToken: null,
  shareError: null,
  isLoadingShare: false,

  fetchMediaForProject: async (projectId) => {
    // Another project's items are not this one's, even when this one's list cannot be read;
    // a refresh of the same project keeps them until its answer.
    const another = get().currentProjectId !== projectId;
    set({
      isLoadingMedia: true,
      mediaError: null,
      currentProjectId: projectId,
      ...(another ? { mediaItems: [], selectedMediaIds: new Set<string>() } : {}),
    });
    try {
      const items = await invoke<MediaItem[]>("get_project_media", { projectId });
      if (get().currentProjectId !== projectId) return;
      set({ mediaItems: items, isLoadingMedia: false, selectedMediaIds: new Set() });
    } catch (error) {
      if (get().currentProjectId !== projectId) return;
      set({ mediaError: String(error), isLoadingMedia: false });
    }
  },
  toggleMediaSelection: (id) => set((state) => ({ selectedMediaIds: toggled(state.selectedMediaIds, id) })),
  clearSelection: () => set({ selectedMediaIds: new Set() }),
  queueDownloads: async (destination, downloadType) => {
    const selected = get().getSelectedItems();
    const projectId = get().currentProjectId;
    if (selected.length === 0 || !projectId) return;
    await queueAndStart(
      "Failed to queue downloads:",
      "queue_downloads",
      { items: selected.map((item) => queueItem(item, downloadType)), projectId, destination, downloadType },
      { selectedMediaIds: new Set() },
    );
  },
  startDownloads: () =>
    attempt("Failed to start downloads:", async () => {
      await invoke("start_downloads");
    }),
  pauseDownload: (jobId) => onCard(jobId, "Failed to pause download:", "Not paused", () => pauseOne(jobId)),
  resumeDownload: (jobId) => onCard(jobId, "Failed to resume download:", "Not resumed", () => resumeOne(jobId)),
  cancelDownload: (jobId) =>
    onCard(jobId, "Failed to cancel download:", "Not cancelled", async () => {
      await invoke("cancel_download", { jobId });
      changeJobs((jobs) => jobs.filter((job) => job.id !== jobId));
    }),
  // The core reports "pending" itself, then starts the job, which may fail
  // again at once: the answer sets only what no event has reported since.
  retryDownload: (jobId) =>
    onCard(jobId, "Failed to retry download:", "Not retried", async () => {
      const unreported = await downloadEvents.send([jobId], () => invoke("retry_download", { jobId }));
      get().updateDownloadJob(
        jobId,
        unreported(jobId, { status: "pending", error_message: null, progress: 0, bytes_downloaded: 0 }),
      );
    }),
  // Pause All stops the whole queue: the waiting jobs are paused first, so none
  // of them starts in the place of a running one that is paused after it.
  pauseAllDownloads: () => eachInTurn(["pending", "downloading"], pauseOne, "Failed to pause download:", "not paused"),
  resumeAllDownloads: () => eachInTurn(["paused"], resumeOne, "Failed to resume download:", "not resumed"),
  clearCompletedDownloads: () =>
    onQueue("Failed to clear completed downloads:", "Completed downloads not cleared", async () => {
      await invoke("clear_completed_downloads");
      changeJobs((jobs) => jobs.filter((job) => job.status !== "completed"));
    }),
  clearPendingDownloads: () =>
    onQueue("Failed to clear pending downloads:", "Pending downloads not cleared", async () => {
      await invoke("clear_pending_downloads");
      changeJobs((jobs) => jobs.filter((job) => job.status !== "pending"));
    }),
  refreshDownloadJobs: () =>
    attempt("Failed to refresh download jobs:", () => takeFullList(() => invoke<DownloadJob[]>("get_download_jobs"))),
  updateDownloadJob: (id, changes) =>
    changeJobs(
      (jobs) => mergeById(jobs, id, changes),
      !changesMore(findById(get().downloadJobs, id), changes, PROGRESS_FIELDS),
    ),
  setRefusal: (id, text) =>
    set((state) => ({ refusals: text === null ? without(state.refusals, id) : { ...state.refusals, [id]: text } })),
  dismissQueueNotice: () => set({ queueNotice: null }),
  resolveShareLink: async (linkOrToken) => {
    set({ isLoadingShare: true, shareError: null, sharedMediaItems: [], selectedSharedFilenames: new Set() });
    try {
      const items = await invoke<SharedMediaItem[]>("resolve_share_link", { linkOrToken });
      set({ sharedMediaItems: items, currentShareToken: shareTokenOf(linkOrToken), isLoadingShare: false });
    } catch (error) {
      set({ shareError: String(error), isLoadingShare: false });
    }
  },
  toggleSharedSelection: (filename) =>
    set((state) => ({ selectedSharedFilenames: toggled(state.selectedSharedFilenames, filename) })),
  clearSharedSelection: () => set({ selectedSharedFilenames: new Set() }),
  queueSharedDownloads: async (destination, downloadType) => {
    const selected = get().getSelectedSharedItems();
    const shareToken = get().currentShareToken;
    if (selected.length === 0 || !shareToken) return;
    await queueAndStart(
      "Failed to queue shared downloads:",
      "queue_shared_downloads",
      { items: selected.map((item) => ({ filename: item.filename })), shareToken, destination, downloadType },
      { selectedSharedFilenames: new Set() },
    );
  },
  clearShareSession: () =>
    set({
      sharedMediaItems: [],
      selectedSharedFilenames: new Set(),
      currentShareToken: null,
      shareError: null,
      isLoadingShare: false,
    }),
  getActiveDownloadCount: () => get().downloadJobs.filter((job) => job.status === "downloading").length,
  getPendingDownloadCount: () => get().downloadJobs.filter((job) => job.status === "pending").length,
  getSelectedItems: () => get().mediaItems.filter((item) => get().selectedMediaIds.has(item.id)),
  getSelectedSharedItems: () =>
    get().sharedMediaItems.filter((item) => get().selectedSharedFilenames.has(item.filename)),
}));

/** The core's "download:progress" and "download:status" events so far, per download (see EventMarks). */
export const downloadEvents = new EventMarks<DownloadJob>({
  status: ["status", "progress"],
  error_message: ["status"],
  progress: ["progress"],
  bytes_downloaded: ["progress"],
  total_bytes: ["progress"],
});

/** Applies a change the core reported by event about one download. */
export function applyDownloadEvent(id: string, kind: EventKind, changes: Partial<DownloadJob>): void {
  downloadEvents.note(id, kind);
  useDownloadStore.getState().updateDownloadJob(id, changes);
}

/**
 * Applies a "download:status" payload: status and error always; the
 * destination only when sent, that is when the file was saved under another
 * name (its own was taken), so the card names the file that is there.
 */
export function downloadStatusChanges(payload: DownloadStatusPayload): Partial<DownloadJob> {
  const changes: Partial<DownloadJob> = { status: payload.status, error_message: payload.error };
  if (typeof payload.destination_path === "string") changes.destination_path = payload.destination_path;
  return changes;
}

let listenersRegistered: Promise<void> | null = null;

/**
 * Subscribes the download events once for the page's life (each after the
 * previous subscription is confirmed), then reloads the job list, every time.
 */
export async function registerDownloadListeners(): Promise<void> {
  listenersRegistered ??= (async () => {
    await listen<BackendLogPayload>("backend:log", (payload) =>
      useLogStore.getState().addLog(payload.level as LogLevel, payload.message, payload.source),
    );
    await listen<DownloadProgressPayload>("download:progress", (payload) =>
      applyDownloadEvent(payload.id, "progress", {
        progress: payload.progress,
        bytes_downloaded: payload.bytes_downloaded,
        total_bytes: payload.total_bytes,
        status: payload.status,
      }),
    );
    await listen<DownloadStatusPayload>("download:status", (payload) =>
      applyDownloadEvent(payload.id, "status", downloadStatusChanges(payload)),
    );
    await listen("download:check-queue", () => void useDownloadStore.getState().startDownloads());
  })();
  try {
    await listenersRegistered;
  } catch (error) {
    listenersRegistered = null;
    console.error("Failed to register download listeners:", error);
  }
  await useDownloadStore.getState().refreshDownloadJobs();
}
