import { X } from "lucide-react";
import { type ReactNode, useEffect, useLayoutEffect, useRef } from "react";
import { focusFallback, focusLost, focusWaitOn } from "../lib/focus";

interface Props {
  title: string;
  onClose: () => void;
  /** Whether a press on the darkened backdrop closes the dialog. */
  closeOnBackdrop: boolean;
  panelClassName: string;
  children: ReactNode;
  /**
   * Asked when the dialog closes: where the focus waits instead of going
   * back to the opener (the list its action sent jobs out of), or nothing.
   */
  returnFocus?: () => HTMLElement | null;
}

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function focusableIn(panel: HTMLElement): HTMLElement[] {
  return [...panel.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((element) => element.getClientRects().length > 0);
}

// The open dialogs, newest last: only the newest answers the keyboard.
const openPanels: HTMLElement[] = [];

/**
 * A darkened backdrop with a titled panel and its close button. The panel
 * takes the focus when it opens (unless a field in it already took it), keeps
 * Tab and Shift+Tab inside itself, closes on Escape like its close button,
 * and gives the focus back to where it was when it closes.
 */
export function DialogFrame({ title, onClose, closeOnBackdrop, panelClassName, children, returnFocus }: Props) {
  const panel = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  const returnTo = useRef(returnFocus);
  useLayoutEffect(() => {
    close.current = onClose;
    returnTo.current = returnFocus;
  });

  useEffect(() => {
    const element = panel.current;
    if (!element) return;
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    openPanels.push(element);
    if (!element.contains(document.activeElement)) element.focus();

    // On the document, not the panel: a control that vanished (a form step
    // replaced) leaves the focus on the page's body, and the keys still belong here.
    const onKeyDown = (event: KeyboardEvent) => {
      if (openPanels.at(-1) !== element) return;
      if (event.key === "Escape") {
        event.preventDefault();
        close.current();
        return;
      }
      if (event.key !== "Tab") return;
      const items = focusableIn(element);
      const active = document.activeElement;
      const inside = active instanceof Node && element.contains(active);
      const first = items[0];
      const last = items[items.length - 1];
      if (!inside) {
        event.preventDefault();
        (event.shiftKey ? last : first).focus();
      } else if (event.shiftKey && (active === first || active === element)) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && active === last) {
        event.preventDefault();
        first.focus();
      }
    };
    document.addEventListener("keydown", onKeyDown);
    return () => {
      document.removeEventListener("keydown", onKeyDown);
      openPanels.splice(openPanels.indexOf(element), 1);
      const waitOn = returnTo.current?.();
      if (waitOn?.isConnected) {
        focusWaitOn(waitOn);
        return;
      }
      // Back to the opener; when it is gone (the form that opened it was
      // replaced), to the dialog below, else to a control of the page.
      if (previous && previous !== document.body && previous.isConnected) previous.focus();
      if (!focusLost()) return;
      const below = openPanels.at(-1);
      if (below) below.focus();
      else focusFallback();
    };
  }, []);

  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/60"
      onMouseDown={(event) => {
        if (closeOnBackdrop && event.target === event.currentTarget) onClose();
      }}
    >
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-label={title}
        tabIndex={-1}
        className={`flex flex-col rounded border border-border-default bg-bg-secondary shadow-xl outline-none ${panelClassName}`}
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
