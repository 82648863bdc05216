import { Check, ChevronDown, Loader2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";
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

export function AccountSwitcher({ accounts, activeAccountId, onSwitched }: Props) {
  const [open, setOpen] = useState(false);
  const [switching, setSwitching] = useState(false);
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const onMouseDown = (event: MouseEvent) => {
      if (root.current && !root.current.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", onMouseDown);
    return () => document.removeEventListener("mousedown", onMouseDown);
  }, []);

  // Escape closes the open list and puts the focus back on its button.
  useEffect(() => {
    if (!open) return;
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      setOpen(false);
      root.current?.querySelector<HTMLButtonElement>("button")?.focus();
    };
    document.addEventListener("keydown", onKeyDown);
    return () => document.removeEventListener("keydown", onKeyDown);
  }, [open]);

  if (accounts.length <= 1) return null;
  const active = accounts.find((account) => account.id === activeAccountId);

  const choose = async (account: Account) => {
    if (account.id === activeAccountId || switching) return;
    setSwitching(true);
    try {
      await invoke("switch_account", { accountId: account.id });
      sendSettingsChanged();
      onSwitched();
      setOpen(false);
    } catch (error) {
      console.error(`${FAILED_TO_SWITCH}:`, error);
      window.alert(readableError(error, FAILED_TO_SWITCH));
    } finally {
      setSwitching(false);
    }
  };

  return (
    <div className="relative min-w-0" ref={root} data-testid="account-switcher">
      <button
        type="button"
        className="btn btn-secondary max-w-full"
        disabled={switching}
        aria-expanded={open}
        onClick={() => setOpen((value) => !value)}
      >
        {switching ? <Loader2 size={14} className="animate-spin" /> : null}
        <span className="min-w-0 max-w-[180px] truncate" title={active?.name}>
          {active ? active.name : "Select Account"}
        </span>
        <ChevronDown size={14} />
      </button>
      {open && (
        <div className="absolute right-0 z-40 mt-1 min-w-[220px] rounded border border-border-default bg-bg-elevated py-1 shadow-lg">
          <div className="px-3 py-1 text-[11px] font-semibold uppercase text-fg-secondary">Switch Account</div>
          {accounts.map((account) => (
            <button
              key={account.id}
              type="button"
              role="menuitem"
              className="flex w-full items-center gap-2 px-3 py-1.5 text-left hover:bg-bg-hover"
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
