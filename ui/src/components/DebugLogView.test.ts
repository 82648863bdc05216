import { act, createElement } from "react";
import { describe, expect, it, vi } from "vitest";
import { LogList, useLogStore } from "../stores/logStore";
import { drawingArea } from "../testing/drawingArea";
import { DebugLogView, LOG_BLOCK_SIZE, logBlocks } from "./DebugLogView";

const entry = (n: number) => ({ id: `log-${n}`, timestamp: new Date(0), level: "info" as const, message: `${n}` });

/** Each block as the ids of its first and last entry and its size: what decides whether it is drawn again. */
function identities(list: LogList) {
  return logBlocks(list).map(({ key, from, to }) => `${key}:${list.at(from)?.id}..${list.at(to - 1)?.id}/${to - from}`);
}

describe("log view blocks", () => {
  it("cover every kept entry once, in order, cut by running number", () => {
    let list = LogList.of([]);
    for (let n = 1; n <= 1030; n++) list = list.with(entry(n), 1000);
    const blocks = logBlocks(list);
    expect(blocks[0]).toEqual({ key: 0, from: 0, to: LOG_BLOCK_SIZE - 30 });
    expect(blocks.flatMap(({ from, to }) => list.slice(from, to).map((e) => e.message))).toEqual(
      Array.from({ length: 1000 }, (_, i) => `${i + 31}`),
    );
  });

  it("leave all but the first and the last block unchanged when an entry is added to a full log", () => {
    let list = LogList.of([]);
    for (let n = 1; n <= 1010; n++) list = list.with(entry(n), 1000);
    const before = identities(list);
    for (let n = 1011; n <= 1110; n++) {
      const next = list.with(entry(n), 1000);
      const after = identities(next);
      const changed = after.filter((block) => !before.includes(block));
      expect(changed.length).toBeLessThanOrEqual(2);
      list = next;
      before.splice(0, before.length, ...after);
    }
  });
});

// A guard against a hang, not a speed check.
const SETTLED = { timeout: 20_000 };

describe("log view controls", () => {
  const view = drawingArea();
  const button = (name: string) =>
    [...view.container.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent?.includes(name))!;

  it("offer Copy, Send to Support and Clear only while there are lines to act on", async () => {
    act(() => {
      useLogStore.getState().setEnabled(true);
      useLogStore.getState().clearLogs();
    });
    await act(async () => view.root.render(createElement(DebugLogView)));
    expect(["Copy", "Send to Support", "Clear"].map((name) => button(name).disabled)).toEqual([true, true, true]);
    // The view takes the log's changes a few times a second.
    act(() => useLogStore.getState().addLog("info", "a line", "queue"));
    await vi.waitFor(
      () => expect(["Copy", "Send to Support", "Clear"].map((name) => button(name).disabled)).toEqual([false, false, false]),
      SETTLED,
    );
    await act(async () => button("Clear").click());
    await vi.waitFor(() => expect(button("Clear").disabled).toBe(true), SETTLED);
    expect(view.container.textContent).toContain("No logs yet");
  });
});
