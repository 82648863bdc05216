// What the media browser shows of the service's media lists: filtering,
// ordering, availability per download type and the bulk selections.
import type { DownloadJob, MediaItem, SharedMediaItem } from "./types";
import { counted, safeImageUrl } from "./format";

export type DownloadType = "original" | "proxy";
export type SortOrder = "a-z" | "z-a";
export type MediaKind = "video" | "image" | "audio" | "other";
export type KindFilter = "all" | Exclude<MediaKind, "other">;

interface Offers {
  has_proxy: boolean;
  has_original: boolean;
}

/** Whether the item has a file of the chosen type to download. */
export function offers(item: Offers, type: DownloadType): boolean {
  return type === "proxy" ? item.has_proxy === true : item.has_original !== false;
}

export function unavailableTooltip(type: DownloadType): string {
  return type === "proxy" ? "No proxy available" : "No original available";
}

export function sharedKind(mimetype: string): MediaKind {
  if (mimetype.startsWith("video/") || mimetype === "application/mxf") return "video";
  if (mimetype.startsWith("image/")) return "image";
  if (mimetype.startsWith("audio/")) return "audio";
  return "other";
}

// Ignores case and accents, as a person reading the list would.
const byName = new Intl.Collator(undefined, { sensitivity: "base" });

/** The project media as shown: a search of blanks only does not filter. */
export function shownProjectMedia(items: MediaItem[], search: string, order: SortOrder): MediaItem[] {
  const needle = search.toLowerCase();
  const kept = search.trim() === "" ? [...items] : items.filter((item) => item.filename.toLowerCase().includes(needle));
  kept.sort((a, b) => byName.compare(a.filename, b.filename) * (order === "a-z" ? 1 : -1));
  return kept;
}

/** The shared items as shown, in the service's order: a search of blanks does filter here. */
export function shownSharedMedia(items: SharedMediaItem[], search: string, kind: KindFilter): SharedMediaItem[] {
  const needle = search.toLowerCase();
  return items.filter(
    (item) =>
      (search === "" || item.filename.toLowerCase().includes(needle)) &&
      (kind === "all" || sharedKind(item.mimetype) === kind),
  );
}

/** Project "Select All": adds every shown item the type offers; hidden selections stay. */
export function withAllProjectMedia(selected: Set<string>, shown: MediaItem[], type: DownloadType): Set<string> {
  const next = new Set(selected);
  for (const item of shown) if (offers(item, type)) next.add(item.id);
  return next;
}

/** Shared "Select All": exactly the shown items the type offers. */
export function allSharedMedia(shown: SharedMediaItem[], type: DownloadType): Set<string> {
  return new Set(shown.filter((item) => offers(item, type)).map((item) => item.filename));
}

/** After the shared browser's type changed: only names of listed items that the type offers stay selected. */
export function sharedSelectionFor(selected: Set<string>, items: SharedMediaItem[], type: DownloadType): Set<string> {
  const offered = new Set(items.filter((item) => offers(item, type)).map((item) => item.filename));
  return new Set([...selected].filter((name) => offered.has(name)));
}

export function projectCountText(shown: number, whole: number, search: string): string {
  return search !== "" && shown !== whole ? `${shown} of ${counted(whole, "file")}` : counted(whole, "file");
}

export function sharedCountText(shown: number, whole: number, filtered: boolean): string {
  if (filtered) return `${shown} of ${counted(whole, "file")}`;
  return counted(whole, "shared file");
}

/**
 * A shared item's picture: a data address as it is, else base64 JPEG data.
 * Only data:image/ survives (a data:text/html thumbnail is no picture).
 */
export function sharedThumbnail(thumbnail: string | null | undefined): string | null {
  if (!thumbnail) return null;
  return safeImageUrl(thumbnail.startsWith("data:") ? thumbnail : `data:image/jpeg;base64,${thumbnail}`);
}

/** The downloads header line: running and waiting counts, else how many jobs there are. */
export function queueSummary(jobs: Pick<DownloadJob, "status">[]): string {
  const running = jobs.filter((job) => job.status === "downloading").length;
  const waiting = jobs.filter((job) => job.status === "pending").length;
  const parts: string[] = [];
  if (running > 0) parts.push(`${running} downloading`);
  if (waiting > 0) parts.push(`${waiting} pending`);
  return parts.length > 0 ? parts.join(", ") : counted(jobs.length, "file");
}
