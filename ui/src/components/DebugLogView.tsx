import { Check, Copy, Mail, Trash2 } from "lucide-react";
import { memo, useEffect, useState } from "react";
import { SUPPORT_EMAIL } from "../config";
import { buildSupportMailLink, collectSystemInfo, formatLogExport } from "../lib/logExport";
import { openUrl, writeClipboard } from "../lib/shell";
import { type LogEntry, type LogLevel, type LogList, useLogStore } from "../stores/logStore";
import { type ListBlock, WindowedBlocks } from "./WindowedBlocks";

const LEVEL_COLOUR: Record<LogLevel, string> = {
  debug: "text-fg-secondary",
  info: "text-accent-info",
  warn: "text-accent-warning",
  error: "text-accent-error",
};

function two(value: number): string {
  return String(value).padStart(2, "0");
}

/** Local time of day, 24-hour, HH:MM:SS. */
export function logTime(date: Date): string {
  return `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
}

// Entries never change once kept, so a row is drawn once.
const LogRow = memo(function LogRow({ entry }: { entry: LogEntry }) {
  return (
    <div className="whitespace-pre-wrap break-all" data-testid="log-row">
      <span className="text-fg-disabled">{logTime(entry.timestamp)}</span>{" "}
      <span className={LEVEL_COLOUR[entry.level] ?? "text-fg-secondary"}>[{entry.level.toUpperCase()}]</span>{" "}
      {entry.source && <span className="text-fg-secondary">[{entry.source}] </span>}
      <span>{entry.message}</span>
    </div>
  );
});

/** Rows are drawn in blocks of this many, by their running number. */
export const LOG_BLOCK_SIZE = 50;

interface BlockProps {
  logs: LogList;
  /** Positions in `logs` of the block's first entry and one past its last. */
  from: number;
  to: number;
}

/**
 * One block of rows. A new entry changes only the last block (and, once the
 * log is full, the first): the others compare equal and are not drawn again,
 * and the blocks out of view are not drawn at all.
 */
const LogBlock = memo(
  function LogBlock({ logs, from, to }: BlockProps) {
    return logs.slice(from, to).map((entry) => <LogRow key={entry.id} entry={entry} />);
  },
  (a, b) =>
    a.to - a.from === b.to - b.from &&
    a.logs.at(a.from)?.id === b.logs.at(b.from)?.id &&
    a.logs.at(a.to - 1)?.id === b.logs.at(b.to - 1)?.id,
);

/** The blocks of the kept entries: [from, to) positions, cut at multiples of the block size by running number. */
export function logBlocks(logs: LogList, size = LOG_BLOCK_SIZE): ListBlock[] {
  const blocks = [];
  const first = logs.firstNumber;
  for (let from = 0; from < logs.length; ) {
    const number = first + from;
    const key = Math.floor(number / size);
    const to = Math.min(logs.length, (key + 1) * size - first);
    blocks.push({ key, from, to });
    from = to;
  }
  return blocks;
}

const BODY = "min-h-0 flex-1 overflow-y-auto rounded border border-border-default bg-bg-primary p-2 font-mono text-[12px] leading-5";
// One line of 12 px text, until a block is measured.
const LOG_ROW_HEIGHT = 20;

/** The view takes new entries from the store at most this often. */
const LOG_VIEW_INTERVAL_MS = 500;

/**
 * The kept entries, taken from the store at most once per interval: a burst
 * of lines is drawn, scrolled to and painted a few times, not once per line.
 */
function useThrottledLogs(): LogList {
  const [logs, setLogs] = useState(() => useLogStore.getState().logs);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const take = () => {
      timer = null;
      setLogs(useLogStore.getState().logs);
    };
    const unsubscribe = useLogStore.subscribe((state, previous) => {
      if (state.logs !== previous.logs && timer === null) timer = setTimeout(take, LOG_VIEW_INTERVAL_MS);
    });
    take();
    return () => {
      unsubscribe();
      if (timer !== null) clearTimeout(timer);
    };
  }, []);
  return logs;
}

export function DebugLogView() {
  const logs = useThrottledLogs();
  const clearLogs = useLogStore((state) => state.clearLogs);
  const [copied, setCopied] = useState(false);

  const copy = async () => {
    try {
      const info = await collectSystemInfo();
      await writeClipboard(formatLogExport(useLogStore.getState().logs.toArray(), info));
      setCopied(true);
      setTimeout(() => setCopied(false), 2000);
    } catch (error) {
      console.error("Failed to copy logs:", error);
    }
  };

  const sendToSupport = async () => {
    const info = await collectSystemInfo();
    const entries = useLogStore.getState().logs.toArray();
    try {
      await writeClipboard(formatLogExport(entries, info));
    } catch (error) {
      console.error("Failed to copy logs:", error);
    }
    try {
      await openUrl(buildSupportMailLink(SUPPORT_EMAIL, entries, info));
    } catch (error) {
      console.error("Failed to open email client:", error);
    }
  };

  const empty = logs.length === 0;
  return (
    <div className="flex h-full min-h-0 flex-col gap-3" data-testid="debug-log-view">
      <div className="flex items-center justify-between">
        <h2 className="text-[15px] font-semibold">Debug Logs ({logs.length})</h2>
        <div className="flex gap-2">
          <button
            type="button"
            className="btn btn-secondary"
            title="Copy logs to clipboard"
            disabled={empty}
            onClick={() => void copy()}
          >
            {copied ? <Check size={14} /> : <Copy size={14} />}
            {copied ? "Copied!" : "Copy"}
          </button>
          <button
            type="button"
            className="btn btn-secondary"
            title={`Send logs to ${SUPPORT_EMAIL}`}
            disabled={empty}
            onClick={() => void sendToSupport()}
          >
            <Mail size={14} />
            Send to Support
          </button>
          <button type="button" className="btn btn-secondary" title="Clear logs" disabled={empty} onClick={clearLogs}>
            <Trash2 size={14} />
            Clear
          </button>
        </div>
      </div>
      {empty ? (
        <div className={BODY}>
          <div className="p-4 text-center text-fg-secondary">No logs yet</div>
        </div>
      ) : (
        // Scrolled to the newest entry whenever the log changes, before the browser paints.
        <WindowedBlocks
          className={BODY}
          blocks={logBlocks(logs)}
          itemHeight={LOG_ROW_HEIGHT}
          scrollToEndOn={logs}
          renderBlock={({ from, to }: ListBlock) => <LogBlock logs={logs} from={from} to={to} />}
        />
      )}
    </div>
  );
}
