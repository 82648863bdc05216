import { create } from "zustand";

export type LogLevel = "debug" | "info" | "warn" | "error";

export interface LogEntry {
  id: string;
  timestamp: Date;
  level: LogLevel;
  message: string;
  source?: string;
}

/**
 * The kept entries, oldest first: a window [start, end) onto an array that is
 * only ever appended to, so every snapshot handed out stays valid while the
 * next one shares the array. Adding an entry therefore costs the same with
 * 10 entries kept as with 1,000; the array is compacted once its dead prefix
 * is as long as the window, which spreads one copy over that many entries.
 */
export class LogList {
  private constructor(
    private readonly items: LogEntry[],
    private readonly start: number,
    private readonly end: number,
    /** How many entries came before items[0] since the list was made. */
    private readonly before: number,
  ) {}

  static of(entries: LogEntry[]): LogList {
    return new LogList(entries.slice(), 0, entries.length, 0);
  }

  /**
   * The running number of the oldest kept entry: it grows by one for every
   * entry dropped, so a position plus this number names the same entry in
   * every later snapshot.
   */
  get firstNumber(): number {
    return this.before + this.start;
  }

  get length(): number {
    return this.end - this.start;
  }

  /** The entry at a position counted from the oldest kept one. */
  at(index: number): LogEntry | undefined {
    return index >= 0 && index < this.length ? this.items[this.start + index] : undefined;
  }

  slice(from = 0, to = this.length): LogEntry[] {
    const begin = this.start + Math.max(0, from);
    return this.items.slice(begin, Math.max(begin, this.start + Math.min(this.length, to)));
  }

  toArray(): LogEntry[] {
    return this.items.slice(this.start, this.end);
  }

  /** This list with the entry added, keeping at most `max` entries (the newest). */
  with(entry: LogEntry, max: number): LogList {
    let items = this.items;
    let start = this.start;
    let end = this.end;
    let before = this.before;
    // Another snapshot already grew the shared array past this one: branch off.
    if (end !== items.length) {
      items = items.slice(start, end);
      before += start;
      start = 0;
      end = items.length;
    }
    items.push(entry);
    end += 1;
    if (end - start > max) start = end - max;
    if (start >= Math.max(max, 64)) {
      items = items.slice(start, end);
      before += start;
      end -= start;
      start = 0;
    }
    return new LogList(items, start, end, before);
  }
}

export interface LogState {
  logs: LogList;
  maxLogs: number;
  enabled: boolean;
  addLog: (level: LogLevel, message: string, source?: string) => void;
  clearLogs: () => void;
  setEnabled: (enabled: boolean) => void;
}

export const LOG_STORAGE_KEY = "vantaclip-logs";
/** The stored log is written at most this often: the last change within the interval wins. */
export const LOG_PERSIST_INTERVAL_MS = 500;

// Ids continue after the highest stored number, so they stay unique across restarts.
let counter = 0;

export function highestLogNumber(logs: { id: string }[]): number {
  let highest = 0;
  for (const entry of logs) {
    const match = /^log-(\d+)$/.exec(entry.id);
    if (match) highest = Math.max(highest, Number(match[1]));
  }
  return highest;
}

function storage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

// Control characters (C0, DEL, C1), the line and paragraph separators and the
// bidirectional overrides and isolates.
const CONTROL_CHARACTERS = new RegExp("[\\u0000-\\u001f\\u007f-\\u009f\\u2028\\u2029\\u202a-\\u202e\\u2066-\\u2069]", "g");
const NAMED_ESCAPES: Record<string, string> = { "\n": "\\n", "\r": "\\r", "\t": "\\t" };

/**
 * The text as one line of the log: each control character becomes a visible
 * escape ("\n", "\x1b", "\u2028"), as the core's log writes it, so a message
 * quoting outside text (a name, an error from the core) cannot start a
 * line of its own. Backslashes are kept, so escaping twice changes nothing.
 */
export function oneLine(text: string): string {
  return text.replace(CONTROL_CHARACTERS, (c) => {
    const named = NAMED_ESCAPES[c];
    if (named !== undefined) return named;
    const code = c.charCodeAt(0);
    return code < 0x80 ? `\\x${code.toString(16).padStart(2, "0")}` : `\\u${code.toString(16).padStart(4, "0")}`;
  });
}

export const useLogStore = create<LogState>()((set, get) => ({
  logs: LogList.of([]),
  maxLogs: 1000,
  enabled: false,
  addLog: (level, message, source) => {
    if (!get().enabled) return;
    counter += 1;
    // Every entry reaches the log here: the core's lines, the downloads' lines and the page's own.
    const entry: LogEntry = { id: `log-${counter}`, timestamp: new Date(), level, message: oneLine(message) };
    if (source !== undefined && source !== null) entry.source = oneLine(source);
    set((state) => ({ logs: state.logs.with(entry, state.maxLogs) }));
    schedulePersist();
  },
  clearLogs: () => {
    set({ logs: LogList.of([]) });
    schedulePersist();
  },
  setEnabled: (enabled) => {
    if (get().enabled === enabled) return;
    set({ enabled });
    schedulePersist();
  },
}));

let persistTimer: ReturnType<typeof setTimeout> | null = null;

function schedulePersist(): void {
  if (persistTimer !== null) return;
  persistTimer = setTimeout(persistLogs, LOG_PERSIST_INTERVAL_MS);
}

// Entries never change once kept, so each is turned into JSON once, not at every write.
const entryJsonCache = new WeakMap<LogEntry, string>();

function entryJson(entry: LogEntry): string {
  let json = entryJsonCache.get(entry);
  if (json === undefined) {
    json = JSON.stringify(entry);
    entryJsonCache.set(entry, json);
  }
  return json;
}

/** Writes the stored form now (the page also does so when it is hidden or closed). */
export function persistLogs(): void {
  if (persistTimer !== null) {
    clearTimeout(persistTimer);
    persistTimer = null;
  }
  const { logs, enabled } = useLogStore.getState();
  try {
    const entries = logs.toArray().map(entryJson).join(",");
    storage()?.setItem(LOG_STORAGE_KEY, `{"state":{"logs":[${entries}],"enabled":${enabled}},"version":0}`);
  } catch {
    // Without a usable local storage the log lives in memory only.
  }
}

/** Reads the stored log back (at start); an item of another version or that does not parse is ignored. */
export function restoreLogs(): void {
  let item: unknown;
  try {
    item = JSON.parse(storage()?.getItem(LOG_STORAGE_KEY) ?? "null");
  } catch {
    return;
  }
  const stored = item as { version?: unknown; state?: { logs?: unknown; enabled?: unknown } } | null;
  if (!stored || stored.version !== 0 || !stored.state) return;
  const raw = Array.isArray(stored.state.logs) ? (stored.state.logs as LogEntry[]) : [];
  // Entries kept before messages were held to one line are held to it now.
  const logs = raw.map((entry) => ({
    ...entry,
    message: typeof entry.message === "string" ? oneLine(entry.message) : entry.message,
    timestamp: new Date(entry.timestamp),
  }));
  counter = highestLogNumber(logs);
  useLogStore.setState({
    logs: LogList.of(logs.slice(-useLogStore.getState().maxLogs)),
    enabled: stored.state.enabled === true,
  });
}

restoreLogs();
if (typeof window !== "undefined") window.addEventListener("pagehide", persistLogs);

function write(level: LogLevel, message: string, source?: string): void {
  useLogStore.getState().addLog(level, message, source);
  const line = oneLine(`[${source ?? "app"}] ${message}`);
  if (level === "debug") console.log(line);
  else if (level === "info") console.info(line);
  else if (level === "warn") console.warn(line);
  else console.error(line);
}

export const logDebug = (message: string, source?: string) => write("debug", message, source);
export const logInfo = (message: string, source?: string) => write("info", message, source);
export const logWarn = (message: string, source?: string) => write("warn", message, source);
export const logError = (message: string, source?: string) => write("error", message, source);
