import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

// Each case loads the module afresh: the drag state lives as long as the page.
async function load() {
  vi.resetModules();
  return import("./dragDrop");
}

describe("window-wide drag and drop", () => {
  // Compiled once before the cases, so the first of them does not also carry
  // that work (seconds on a crowded machine); they hold the clock with fake timers.
  beforeAll(async () => {
    await import("./dragDrop");
  });
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, "error").mockImplementation(() => {}); // no event channel under jsdom
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it("holds accepted drops at least 1,000 ms apart", async () => {
    const drag = await load();
    const drops: string[][] = [];
    drag.registerDropHandler((paths) => drops.push(paths), () => {});
    drag.handleDragEvent({ type: "drop", paths: ["/m/a.mov"] }, 10_000);
    drag.handleDragEvent({ type: "drop", paths: ["/m/b.mov"] }, 10_999);
    drag.handleDragEvent({ type: "drop", paths: ["/m/c.mov"] }, 11_000);
    expect(drops).toEqual([["/m/a.mov"], ["/m/c.mov"]]);
  });

  it("takes only absolute file paths from a drop, and ignores a drop with none", async () => {
    const drag = await load();
    const drops: string[][] = [];
    drag.registerDropHandler((paths) => drops.push(paths), () => {});
    drag.handleDragEvent({ type: "drop", paths: ["https://x.test/a.mov", 5, "relative.mov", "/m/bad\n.mov"] }, 5_000);
    drag.handleDragEvent({ type: "drop", paths: "not a list" }, 5_001);
    expect(drops).toEqual([]);
    drag.handleDragEvent({ type: "drop", paths: ["file:///m/a.mov", "/m/b.mov"] }, 5_002);
    expect(drops).toEqual([["/m/b.mov"]]);
  });

  it("hands on which dropped paths the shell named folders, and no others", async () => {
    const drag = await load();
    const drops: [string[], string[]][] = [];
    drag.registerDropHandler((paths, folders) => drops.push([paths, [...folders]]), () => {});
    drag.handleDragEvent({ type: "drop", paths: ["/m/a.mov", "/m/Clips"], folders: ["/m/Clips", "/elsewhere", 3] }, 5_000);
    drag.handleDragEvent({ type: "drop", paths: ["/m/b.mov"] }, 6_000);
    expect(drops).toEqual([
      [["/m/a.mov", "/m/Clips"], ["/m/Clips"]],
      [["/m/b.mov"], []],
    ]);
  });

  it("keeps the highlight through a leave followed by an enter within 100 ms, and clears it after", async () => {
    const drag = await load();
    const states: boolean[] = [];
    drag.registerDropHandler(() => {}, (dragging) => states.push(dragging));
    drag.handleDragEvent({ type: "enter" });
    drag.handleDragEvent({ type: "over" });
    drag.handleDragEvent({ type: "leave" });
    vi.advanceTimersByTime(99);
    drag.handleDragEvent({ type: "enter" });
    vi.advanceTimersByTime(500);
    expect(states).toEqual([true]);
    drag.handleDragEvent({ type: "cancel" });
    vi.advanceTimersByTime(100);
    expect(states).toEqual([true, false]);
  });

  it("hands drops to no one once the drop zone is gone", async () => {
    const drag = await load();
    const drops: string[][] = [];
    const states: boolean[] = [];
    const remove = drag.registerDropHandler((paths) => drops.push(paths), (dragging) => states.push(dragging));
    remove();
    drag.handleDragEvent({ type: "enter" });
    drag.handleDragEvent({ type: "drop", paths: ["/m/a.mov"] });
    expect(drops).toEqual([]);
    expect(states).toEqual([]);
  });

  it("tells drops that no drop zone takes to the page, held apart like the others, and a drop zone's drops only to it", async () => {
    const drag = await load();
    const unhandled: string[][] = [];
    const taken: string[][] = [];
    drag.registerUnhandledDropHandler((paths) => unhandled.push(paths));
    drag.handleDragEvent({ type: "drop", paths: ["/m/a.mov"] }, 20_000);
    drag.handleDragEvent({ type: "drop", paths: ["/m/again.mov"] }, 20_500);
    const remove = drag.registerDropHandler((paths) => taken.push(paths), () => {});
    drag.handleDragEvent({ type: "drop", paths: ["/m/b.mov"] }, 21_000);
    remove();
    drag.handleDragEvent({ type: "drop", paths: ["/m/c.mov"] }, 22_000);
    expect(unhandled).toEqual([["/m/a.mov"], ["/m/c.mov"]]);
    expect(taken).toEqual([["/m/b.mov"]]);
  });
});
