import { Check, ChevronDown, Loader2 } from "lucide-react";
import { type KeyboardEvent, useEffect, useId, useLayoutEffect, useRef, useState } from "react";
import { invoke } from "../lib/bridge";
import { sendSettingsChanged } from "../lib/pageEvents";
import { readableError } from "../lib/errorText";
import type { Account } from "../lib/types";

const FAILED_TO_SWITCH = "Failed to switch account";

interface Props {
  accounts: Account[];
  activeAccountId: string | null;
  onSwitched: () => void;
}

/**
 * The header's account menu, a menu button from the keyboard too: Enter,
 * Space or the arrows open it on the active account; the arrows, Home and
 * End move in it; Escape closes it back to its button, Tab closes it and
 * goes on from its button; a chosen account gives the focus back to the
 * button once the switch is done.
 */
export function AccountSwitcher({ accounts, activeAccountId, onSwitched }: Props) {
  const [open, setOpen] = useState(false);
  const [switching, setSwitching] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  // Which item takes the focus when the menu opens: "active" (the current account), "first" or "last".
  const openAt = useRef<"active" | "first" | "last">("active");
  // The focus goes back to the button once the menu has closed and the button takes it again.
  const refocus = useRef(false);
  const menuId = useId();
  const headingId = useId();

  useEffect(() => {
    const onMouseDown = (event: MouseEvent) => {
      if (root.current && !root.current.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", onMouseDown);
    return () => document.removeEventListener("mousedown", onMouseDown);
  }, []);

  const items = () => [...(menu.current?.querySelectorAll<HTMLElement>('[role="menuitemradio"]') ?? [])];

  // Opened: the focus moves into the menu, before the page paints it.
  useLayoutEffect(() => {
    if (!open) return;
    const all = items();
    const at = openAt.current;
    const target = at === "last" ? all.at(-1) : at === "first" ? all[0] : (all.find((item) => item.getAttribute("aria-checked") === "true") ?? all[0]);
    target?.focus();
  }, [open]);

  // Closed after a choice: back to the button, as soon as it is enabled again.
  useLayoutEffect(() => {
    if (refocus.current && !open && !switching) {
      refocus.current = false;
      button.current?.focus();
    }
  }, [open, switching]);

  if (accounts.length <= 1) return null;
  const active = accounts.find((account) => account.id === activeAccountId);

  const openMenu = (at: "active" | "first" | "last") => {
    openAt.current = at;
    setOpen(true);
  };


  const choose = async (account: Account) => {
    if (switching) return;
    // The account already in use: nothing to switch, the menu closes back to its button.
    if (account.id === activeAccountId) {
      refocus.current = true;
      setOpen(false);
      return;
    }
    setSwitching(true);
    try {
      await invoke("switch_account", { accountId: account.id });
      sendSettingsChanged();
      onSwitched();
      refocus.current = true;
      setOpen(false);
    } catch (error) {
      console.error(`${FAILED_TO_SWITCH}:`, error);
      window.alert(readableError(error, FAILED_TO_SWITCH));
    } finally {
      setSwitching(false);
    }
  };

  const onButtonKeyDown = (event: KeyboardEvent) => {
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      openMenu(event.key === "ArrowDown" ? "active" : "last");
    }
  };

  const onMenuKeyDown = (event: KeyboardEvent) => {
    const all = items();
    const at = all.indexOf(document.activeElement as HTMLElement);
    const moveTo = (index: number) => {
      event.preventDefault();
      all[(index + all.length) % all.length]?.focus();
    };
    switch (event.key) {
      case "ArrowDown":
        return moveTo(at + 1);
      case "ArrowUp":
        return moveTo(at < 0 ? -1 : at - 1);
      case "Home":
        return moveTo(0);
      case "End":
        return moveTo(all.length - 1);
      case "Escape":
        event.preventDefault();
        event.stopPropagation();
        refocus.current = true;
        return setOpen(false);
      case "Tab":
        // Not prevented: from the button, the browser goes on to the next control (or the one before it).
        button.current?.focus();
        return setOpen(false);
    }
  };

  return (
    <div className="relative min-w-0" ref={root} data-testid="account-switcher">
      <button
        ref={button}
        type="button"
        className="btn btn-secondary max-w-full"
        disabled={switching}
        aria-haspopup="menu"
        aria-expanded={open}
        aria-controls={open ? menuId : undefined}
        onClick={() => (open ? setOpen(false) : openMenu("active"))}
        onKeyDown={onButtonKeyDown}
      >
        {switching ? <Loader2 size={14} className="animate-spin" /> : null}
        <span className="min-w-0 max-w-[180px] truncate" title={active?.name}>
          {active ? active.name : "Select Account"}
        </span>
        <ChevronDown size={14} />
      </button>
      {open && (
        <div
          ref={menu}
          id={menuId}
          role="menu"
          aria-labelledby={headingId}
          className="absolute right-0 z-40 mt-1 min-w-[220px] rounded border border-border-default bg-bg-elevated py-1 shadow-lg"
          onKeyDown={onMenuKeyDown}
          // The focus gone elsewhere (not to the button): the menu has nothing more to offer.
          onBlur={(event) => {
            if (!root.current?.contains(event.relatedTarget as Node | null)) setOpen(false);
          }}
        >
          <div id={headingId} className="px-3 py-1 text-[11px] font-semibold uppercase text-fg-secondary">
            Switch Account
          </div>
          {accounts.map((account) => (
            <button
              key={account.id}
              type="button"
              role="menuitemradio"
              aria-checked={account.id === activeAccountId}
              tabIndex={-1}
              // The focused item is ringed like every other control, not only shaded.
              className="flex w-full items-center gap-2 px-3 py-1.5 text-left hover:bg-bg-hover focus:bg-bg-hover focus-visible:outline-2 focus-visible:-outline-offset-2 focus-visible:outline-accent-info"
              onClick={() => void choose(account)}
            >
              <span className="inline-flex w-4 justify-center">
                {account.id === activeAccountId ? <Check size={14} className="text-accent-primary" /> : null}
              </span>
              <span className="truncate" title={account.name}>
                {account.name}
              </span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
