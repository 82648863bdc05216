import type { LogEntry } from "../stores/logStore";
import { osInfo } from "./bridge";
import { appVersion } from "./shell";

export interface SystemInfo {
  version?: string;
  platform?: string;
  arch?: string;
  osVersion?: string;
}

/** Version, platform, architecture and OS version; a failed query leaves it and the later ones out. */
export async function collectSystemInfo(): Promise<SystemInfo> {
  const info: SystemInfo = {};
  try {
    info.version = await appVersion();
    const os = osInfo();
    info.platform = os.platform;
    info.arch = os.arch;
    info.osVersion = os.version;
  } catch (error) {
    console.error("Failed to get system info:", error);
  }
  return info;
}

function productLine(info: SystemInfo): string {
  return info.version ? `VantaClip Agent v${info.version}` : "VantaClip Agent";
}

function exportHeader(info: SystemInfo, now: Date): string[] {
  return [
    productLine(info),
    `Platform: ${info.platform ?? "unknown"} (${info.arch ?? "unknown"})`,
    `OS Version: ${info.osVersion ?? "unknown"}`,
    `Date: ${now.toISOString()}`,
    "---",
    "",
  ];
}

export function formatLogLine(entry: LogEntry): string {
  const source = entry.source ? `[${entry.source}]` : "";
  return `${entry.timestamp.toISOString()} [${entry.level.toUpperCase()}] ${source} ${entry.message}`;
}

export function formatLogExport(entries: LogEntry[], info: SystemInfo, now = new Date()): string {
  return [...exportHeader(info, now), ...entries.map(formatLogLine)].join("\n");
}

export function supportSubject(info: SystemInfo): string {
  return `${productLine(info)} - Support Request`;
}

const BODY_HEAD = [
  "Hi VantaClip Support,",
  "",
  "I'm experiencing an issue with VantaClip Agent.",
  "",
  "Description of issue:",
  "[Please describe what happened]",
  "",
  "Steps to reproduce:",
  "[Please list the steps that led to the issue]",
  "",
  "---",
  "Debug Logs:",
  "",
]
  .map((line) => `${line}\n`)
  .join("");

/**
 * Longest mail link we hand to the default handler. Mail handlers and the
 * platforms' URL hand-over start failing around 2 KB, so the log in the link
 * keeps only its newest lines; the whole log is on the clipboard.
 */
export const MAX_MAIL_LINK_LENGTH = 2000;

export function omittedNote(count: number): string {
  return `[${count} earlier log line${count === 1 ? "" : "s"} left out here: the full log is on your clipboard, paste it below]`;
}

/**
 * The "Send to Support" mail link: the subject and body head in full, the
 * export's header, and as many of the newest log lines as fit the cap.
 */
export function buildSupportMailLink(
  address: string,
  entries: LogEntry[],
  info: SystemInfo,
  now = new Date(),
  maxLength = MAX_MAIL_LINK_LENGTH,
): string {
  const prefix = `mailto:${address}?subject=${encodeURIComponent(supportSubject(info))}&body=`;
  const header = exportHeader(info, now);
  const lines = entries.map(formatLogLine);
  const link = (kept: string[]) => prefix + encodeURIComponent(BODY_HEAD + [...header, ...kept].join("\n"));

  const whole = link(lines);
  if (whole.length <= maxLength) return whole;

  // Keep the newest lines that fit beside the note about the omitted ones.
  let start = lines.length;
  while (start > 0) {
    const candidate = [omittedNote(start - 1), ...lines.slice(start - 1)];
    if (link(candidate).length > maxLength) break;
    start -= 1;
  }
  return link([omittedNote(start), ...lines.slice(start)]);
}
