import { AlertTriangle, X } from "lucide-react";
import { dismissNotQueued, useNotQueuedNotice } from "../stores/noticeStore";

/** What the latest drop or pick left out of the queue, and why; stays until dismissed or replaced. */
export function NotQueuedNotice() {
  const notice = useNotQueuedNotice((state) => state.notice);
  if (!notice) return null;
  return (
    <div
      role="status"
      data-testid="not-queued-notice"
      className="flex items-start gap-3 border-b border-accent-warning/30 bg-accent-warning/10 px-4 py-2"
    >
      <AlertTriangle size={16} className="mt-0.5 shrink-0 text-accent-warning" />
      <div className="flex min-w-0 flex-1 flex-col">
        <span className="font-semibold">{notice.title}</span>
        {notice.lines.map((line) => (
          <span key={line} className="text-[12px] [overflow-wrap:anywhere]">
            {line}
          </span>
        ))}
      </div>
      <button
        type="button"
        aria-label="Dismiss"
        title="Dismiss"
        className="shrink-0 text-fg-secondary hover:text-fg-primary"
        onClick={dismissNotQueued}
      >
        <X size={16} />
      </button>
    </div>
  );
}
