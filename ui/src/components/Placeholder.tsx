import type { LucideIcon } from "lucide-react";

/** Stands in for a view whose content is not part of this build yet. */
export function Placeholder({ title, icon: Icon }: { title: string; icon: LucideIcon }) {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-3 text-fg-secondary" data-testid="view-placeholder">
      <Icon size={40} className="text-fg-disabled" />
      <span className="text-[15px]">{title}</span>
    </div>
  );
}
