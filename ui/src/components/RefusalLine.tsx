import { X } from "lucide-react";

/** Why the core did not carry out the user's last action on a job, on its card, with its Dismiss. */
export function RefusalLine({ text, onDismiss, testId }: { text: string; onDismiss: () => void; testId: string }) {
  return (
    <div className="flex items-start gap-2 text-[12px] text-accent-warning" data-testid={testId}>
      <span className="min-w-0 flex-1 break-words" role="status">
        {text}
      </span>
      {/* It stays until the user acts on the job again, or says it has been read. */}
      <button
        type="button"
        className="shrink-0 rounded text-fg-secondary hover:text-fg-primary"
        title="Dismiss"
        aria-label="Dismiss"
        onClick={onDismiss}
      >
        <X size={14} />
      </button>
    </div>
  );
}
