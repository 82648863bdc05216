import { Check, Copy, Mail, Trash2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { SUPPORT_EMAIL } from "../config";
import { buildSupportMailLink, collectSystemInfo, formatLogExport } from "../lib/logExport";
import { openUrl, writeClipboard } from "../lib/shell";
import { type LogEntry, type LogLevel, useLogStore } from "../stores/logStore";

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

function LogRow({ entry }: { entry: LogEntry }) {
  return (
    <div className="whitespace-pre-wrap break-all" data-testid="log-row">
      <span className="text-fg-disabled">{logTime(entry.timestamp)}</span>{" "}
      <span className={LEVEL_COLOUR[entry.level] ?? "text-fg-secondary"}>[{entry.level.toUpperCase()}]</span>{" "}
      {entry.source && <span className="text-fg-secondary">[{entry.source}] </span>}
      <span>{entry.message}</span>
    </div>
  );
}

export function DebugLogView() {
  const logs = useLogStore((state) => state.logs);
  const clearLogs = useLogStore((state) => state.clearLogs);
  const [copied, setCopied] = useState(false);
  const bodyRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const body = bodyRef.current;
    if (body) body.scrollTop = body.scrollHeight;
  }, [logs]);

  const copy = async () => {
    try {
      const info = await collectSystemInfo();
      await writeClipboard(formatLogExport(useLogStore.getState().logs, info));
      setCopied(true);
      setTimeout(() => setCopied(false), 2000);
    } catch (error) {
      console.error("Failed to copy logs:", error);
    }
  };

  const sendToSupport = async () => {
    const info = await collectSystemInfo();
    const entries = useLogStore.getState().logs;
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
          <button type="button" className="btn btn-secondary" title="Clear logs" onClick={clearLogs}>
            <Trash2 size={14} />
            Clear
          </button>
        </div>
      </div>
      <div
        ref={bodyRef}
        className="min-h-0 flex-1 overflow-y-auto rounded border border-border-default bg-bg-primary p-2 font-mono text-[12px] leading-5"
      >
        {empty ? (
          <div className="p-4 text-center text-fg-secondary">No logs yet</div>
        ) : (
          logs.map((entry) => <LogRow key={entry.id} entry={entry} />)
        )}
      </div>
    </div>
  );
}
