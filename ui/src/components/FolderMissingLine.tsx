import { AlertTriangle } from "lucide-react";
import type { ReactNode } from "react";

/** Says that a chosen folder is missing and where files go instead; announced to screen readers. */
export function FolderMissingLine({ testId, children }: { testId: string; children: ReactNode }) {
  return (
    <span
      className="flex items-start gap-1.5 text-[12px] [overflow-wrap:anywhere] text-accent-warning"
      role="status"
      data-testid={testId}
      data-folder-state="missing"
    >
      <AlertTriangle size={13} className="mt-0.5 shrink-0" />
      <span>{children}</span>
    </span>
  );
}
