import { X } from "lucide-react";
import type { ReactNode } from "react";

interface Props {
  title: string;
  onClose: () => void;
  /** Whether a press on the darkened backdrop closes the dialog. */
  closeOnBackdrop: boolean;
  panelClassName: string;
  children: ReactNode;
}

/** A darkened backdrop with a titled panel and its close button. */
export function DialogFrame({ title, onClose, closeOnBackdrop, panelClassName, children }: Props) {
  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/60"
      onMouseDown={(event) => {
        if (closeOnBackdrop && event.target === event.currentTarget) onClose();
      }}
    >
      <div
        role="dialog"
        aria-label={title}
        className={`flex flex-col rounded border border-border-default bg-bg-secondary shadow-xl ${panelClassName}`}
      >
        <div className="flex items-center justify-between border-b border-border-subtle px-4 py-3">
          <h2 className="text-[15px] font-semibold">{title}</h2>
          <button type="button" aria-label="Close" className="text-fg-secondary hover:text-fg-primary" onClick={onClose}>
            <X size={16} />
          </button>
        </div>
        {children}
      </div>
    </div>
  );
}

/** The row of buttons at the foot of a dialog, right-aligned. */
export function DialogButtons({ children }: { children: ReactNode }) {
  return <div className="flex justify-end gap-2 border-t border-border-subtle px-4 py-3">{children}</div>;
}
