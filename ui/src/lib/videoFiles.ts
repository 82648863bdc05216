import { fileNameOf } from "./format";
import type { NotQueued } from "./notQueued";

export const videoExtensions = [".mp4", ".mov", ".avi", ".mkv", ".mts", ".m4v", ".webm", ".wmv", ".flv", ".mxf"];

/** The picker's filter: the same extensions without their dots. */
export const VIDEO_FILTER = { name: "Video Files", extensions: videoExtensions.map((extension) => extension.slice(1)) };

/** By the text from the last "." on, in any letter case; a path without "." is no video. */
export function isVideoFile(path: string): boolean {
  const dot = path.lastIndexOf(".");
  if (dot < 0) return false;
  return videoExtensions.includes(path.slice(dot).toLowerCase());
}

/** A name whose stem ends in "_proxy" (any case); a leading "." does not start an extension. */
export function isProxyName(name: string): boolean {
  const dot = name.lastIndexOf(".");
  const stem = dot > 0 ? name.slice(0, dot) : name;
  return stem.toLowerCase().endsWith("_proxy");
}

export interface AddPlan {
  /** Video files not yet in the queue, in the order given. */
  paths: string[];
  /** How many video files were already in the queue. */
  alreadyQueued: number;
  /** Whether any video file was given at all. */
  anyVideo: boolean;
  /** The paths left out, with why, in the order given. */
  skipped: NotQueued[];
}

/**
 * Keeps the video files that no job of the queue holds (by exact path, any
 * status); `folders` are the paths the shell knows to be folders.
 */
export function planAdd(paths: string[], queuedSourcePaths: Iterable<string>, folders: ReadonlySet<string> = new Set()): AddPlan {
  const queued = new Set(queuedSourcePaths);
  const fresh: string[] = [];
  const skipped: NotQueued[] = [];
  for (const path of paths) {
    if (folders.has(path)) skipped.push({ path, reason: "folder" });
    else if (!isVideoFile(path)) skipped.push({ path, reason: "not-video" });
    else if (queued.has(path)) skipped.push({ path, reason: "already-queued" });
    else fresh.push(path);
  }
  const alreadyQueued = skipped.filter((item) => item.reason === "already-queued").length;
  return { paths: fresh, alreadyQueued, anyVideo: fresh.length + alreadyQueued > 0, skipped };
}

/** Splits paths, keeping their order, into proxy-named files and the others. */
export function splitProxyNamed(paths: string[]): { proxies: string[]; others: string[] } {
  const proxies: string[] = [];
  const others: string[] = [];
  for (const path of paths) (isProxyName(fileNameOf(path)) ? proxies : others).push(path);
  return { proxies, others };
}
