import { counted, fileNameOf } from "./format";
import { videoExtensions } from "./videoFiles";

// What a drop or a pick left out of the queue, and why, for the notice that
// tells the user (the console lines stay as they were).

export type NotQueuedReason = "outside" | "welcome" | "update" | "folder" | "not-video" | "already-queued" | "missing" | "failed";

export interface NotQueued {
  path: string;
  reason: NotQueuedReason;
  /** For "failed": why the core refused the files, as the user reads it. */
  detail?: string;
}

const LABELS: Record<Exclude<NotQueuedReason, "failed">, string> = {
  outside: "Dropped outside Add Files (drop them there to queue them)",
  welcome: "Dropped before signing in or choosing Process Only Mode (then drop them on Add Files)",
  update: "Not queued while an update is required",
  folder: "Folder, not a video file (Select Folder adds the videos in one)",
  "not-video": "Not a video file",
  "already-queued": "Already in the queue",
  missing: "File not found",
};
const ORDER: NotQueuedReason[] = ["outside", "welcome", "update", "folder", "not-video", "already-queued", "missing", "failed"];
const NAMES_SHOWN = 5;

/** The files' names, the first few of them and how many more. */
export function names(paths: string[]): string {
  const shown = paths.slice(0, NAMES_SHOWN).map(fileNameOf).join(", ");
  return paths.length > NAMES_SHOWN ? `${shown} and ${paths.length - NAMES_SHOWN} more` : shown;
}

export interface Notice {
  title: string;
  lines: string[];
}

/** "2 files not queued" and one line per reason naming the files; null when nothing was left out. */
export function notQueuedNotice(items: NotQueued[]): Notice | null {
  if (items.length === 0) return null;
  const lines: string[] = [];
  for (const reason of ORDER) {
    const group = items.filter((item) => item.reason === reason);
    if (reason !== "failed") {
      if (group.length > 0) lines.push(`${LABELS[reason]}: ${names(group.map((item) => item.path))}`);
      continue;
    }
    for (const detail of new Set(group.map((item) => item.detail ?? ""))) {
      const paths = group.filter((item) => (item.detail ?? "") === detail).map((item) => item.path);
      lines.push(`Could not be queued${detail ? ` (${detail})` : ""}: ${names(paths)}`);
    }
  }
  return { title: `${counted(items.length, "file")} not queued`, lines };
}

/** Select Folder on a folder that holds no video file (it looks at the files directly in it, not in its subfolders). */
export function noVideosInFolder(): Notice {
  const kinds = videoExtensions.map((extension) => extension.slice(1).toUpperCase()).join(", ");
  return {
    title: "No video files in the chosen folder",
    lines: [`Select Folder queues the video files (${kinds}) directly in the folder, not those in its subfolders.`],
  };
}

/** Select Folder when the chosen folder could not be read. */
export function folderNotRead(reason: string): Notice {
  return { title: "Nothing queued from the folder", lines: [reason] };
}

/**
 * The sent paths for which the core made no job (it skips paths that do not
 * resolve to a file). Jobs come back in the order of the paths, under their
 * resolved path, so a path is matched by itself or by its file name.
 */
export function notReturned(sent: string[], jobs: { source_path: string }[]): string[] {
  if (jobs.length >= sent.length) return [];
  const missing: string[] = [];
  let next = 0;
  for (const path of sent) {
    const job = jobs[next];
    if (job && (job.source_path === path || fileNameOf(job.source_path) === fileNameOf(path))) next += 1;
    else missing.push(path);
  }
  return missing;
}
