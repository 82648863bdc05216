import { STAFF_MAIL_DOMAIN } from "../config";

const UNITS = ["B", "KB", "MB", "GB", "TB"];

// Integer part of log base 1024, counted exactly (floating logarithms misjudge exact powers).
function unitIndex(bytes: number): number {
  let index = 0;
  let scaled = bytes;
  while (scaled >= 1024 && index < UNITS.length - 1) {
    scaled /= 1024;
    index += 1;
  }
  return index;
}

function scaledText(bytes: number, decimals: number): string {
  const index = unitIndex(bytes);
  const factor = 10 ** decimals;
  const value = Math.round((bytes / 1024 ** index) * factor) / factor;
  return `${value} ${UNITS[index]}`;
}

/** Download sizes: one decimal, no trailing ".0" (1536 -> "1.5 KB"). */
export function formatFileSize(bytes: number): string {
  if (!bytes) return "0 B";
  return scaledText(bytes, 1);
}

/** Job sizes: the given decimals (2 by default), trailing zeros dropped. */
export function formatSize(bytes: number, decimals = 2): string {
  if (!bytes) return "0 B";
  return scaledText(bytes, decimals);
}

/** The text after the last "/" or "\" (the whole path when that is empty). */
export function fileNameOf(path: string): string {
  const name = path.split(/[/\\]/).pop() ?? "";
  return name || path;
}

export function displayPath(path: string): string {
  return path.startsWith("\\\\?\\") ? path.slice(4) : path;
}

export function truncateFileName(name: string, max: number): string {
  if (name.length <= max) return name;
  const dot = name.lastIndexOf(".");
  if (dot <= 0) return `${name.slice(0, Math.max(0, max - 3))}...`;
  const extension = name.slice(dot + 1);
  const stem = name.slice(0, dot);
  return `${stem.slice(0, Math.max(0, max - extension.length - 4))}....${extension}`;
}

/**
 * Images from the service or from files are shown only from https: or inline
 * data:image/ addresses; anything else (javascript:, file:, http:) is dropped.
 */
export function safeImageUrl(url: string | null | undefined): string | null {
  if (!url) return null;
  const trimmed = url.trim();
  const lower = trimmed.toLowerCase();
  if (lower.startsWith("data:image/")) return trimmed;
  try {
    return new URL(trimmed).protocol === "https:" ? trimmed : null;
  } catch {
    return null;
  }
}

export function isStaffEmail(email: string | null | undefined): boolean {
  return !!email && email.toLowerCase().endsWith(`@${STAFF_MAIL_DOMAIN}`);
}

/** First character of the name, else of the e-mail, upper-cased; "?" without either. */
export function avatarInitial(name: string | null | undefined, email: string | null | undefined): string {
  const source = name || email;
  if (!source) return "?";
  return Array.from(source)[0].toUpperCase();
}

/** "1 file", "2 files": a count with its noun, singular or plural. */
export function counted(count: number, singular: string, plural = `${singular}s`): string {
  return `${count} ${count === 1 ? singular : plural}`;
}
