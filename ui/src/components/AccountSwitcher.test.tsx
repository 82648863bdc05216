import { core } from "../testing/scriptedCore";
import { act } from "react";
import { beforeEach, describe, expect, it } from "vitest";
import { drawingArea } from "../testing/drawingArea";
import { AccountSwitcher } from "./AccountSwitcher";

const view = drawingArea();
beforeEach(() => core.reset({ switch_account: () => null }));

const ACCOUNTS = [
  { id: "a1", name: "Studio", permission: "owner" },
  { id: "a2", name: "Agency", permission: "editor" },
];

describe("the account menu", () => {
  it("closes back to its button when the account already in use is chosen, and switches nothing", async () => {
    await act(async () => view.root.render(<AccountSwitcher accounts={ACCOUNTS} activeAccountId="a1" onSwitched={() => {}} />));
    const menuButton = view.container.querySelector<HTMLButtonElement>("button[aria-haspopup=menu]")!;
    await act(async () => menuButton.click());
    const checked = view.container.querySelector<HTMLButtonElement>("[role=menuitemradio][aria-checked=true]")!;
    expect(document.activeElement).toBe(checked);
    // Enter or Space on a button is its click.
    await act(async () => checked.click());
    expect(view.container.querySelector("[role=menu]")).toBeNull();
    expect(document.activeElement).toBe(menuButton);
    expect(core.calls).toEqual([]);
  });
});
