import { AlertTriangle, X } from "lucide-react";
import type { Notice } from "../lib/notQueued";
import { dismissNotQueued, useNotQueuedNotice } from "../stores/noticeStore";

/** A notice of what the page did not do, and why; it stays until dismissed or replaced. */
export function NoticeBanner({
  notice,
  onDismiss,
  testId,
  className = "border-b",
}: {
  notice: Notice;
  onDismiss: () => void;
  testId: string;
  /** Its edges: a line under it across the window, or a frame of its own in a view. */
  className?: string;
}) {
  return (
    <div
      role="status"
      data-testid={testId}
      className={`flex items-start gap-3 border-accent-warning/30 bg-accent-warning/10 px-4 py-2 ${className}`}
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
        onClick={onDismiss}
      >
        <X size={16} />
      </button>
    </div>
  );
}

/** What the latest drop or pick left out of the queue, and why; stays until dismissed or replaced. */
export function NotQueuedNotice() {
  const notice = useNotQueuedNotice((state) => state.notice);
  if (!notice) return null;
  return <NoticeBanner notice={notice} onDismiss={dismissNotQueued} testId="not-queued-notice" />;
}
