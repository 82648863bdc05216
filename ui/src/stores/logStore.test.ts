import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  LOG_PERSIST_INTERVAL_MS,
  LOG_STORAGE_KEY,
  LogList,
  logError,
  oneLine,
  persistLogs,
  restoreLogs,
  useLogStore,
} from "./logStore";

function stored() {
  persistLogs();
  return JSON.parse(localStorage.getItem(LOG_STORAGE_KEY) ?? "null");
}

function restart(item: unknown) {
  useLogStore.setState({ logs: LogList.of([]), enabled: false });
  localStorage.setItem(LOG_STORAGE_KEY, JSON.stringify(item));
  restoreLogs();
}

const messages = (list: LogList) => list.toArray().map((entry) => entry.message);

describe("LogStore", () => {
  beforeEach(() => {
    localStorage.clear();
    restart({ state: { logs: [], enabled: true }, version: 0 });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("keeps the newest 1000 entries", () => {
    const { addLog } = useLogStore.getState();
    for (let i = 1; i <= 1001; i++) addLog("info", `line ${i}`);
    const logs = useLogStore.getState().logs;
    expect(logs.length).toBe(1000);
    expect(logs.at(0)?.message).toBe("line 2");
    expect(logs.at(999)?.message).toBe("line 1001");
    expect(logs.firstNumber).toBe(1);
  });

  it("keeps every snapshot it handed out as it was, across the compaction of its array", () => {
    let list = LogList.of([]);
    const entry = (n: number) => ({ id: `log-${n}`, timestamp: new Date(0), level: "info" as const, message: `${n}` });
    const snapshots: LogList[] = [];
    for (let n = 1; n <= 25; n++) {
      list = list.with(entry(n), 10);
      snapshots.push(list);
    }
    snapshots.forEach((snapshot, i) => {
      const last = i + 1;
      const first = Math.max(1, last - 9);
      expect(messages(snapshot)).toEqual(Array.from({ length: last - first + 1 }, (_, k) => `${first + k}`));
      expect(snapshot.firstNumber).toBe(first - 1);
    });
    // Growing an older snapshot leaves the newer ones alone.
    const branch = snapshots[4].with(entry(99), 10);
    expect(messages(branch).at(-1)).toBe("99");
    expect(messages(snapshots[5]).at(-1)).toBe("6");
    expect(snapshots[5].slice(2, 4).map((e) => e.message)).toEqual(["3", "4"]);
  });

  it("writes the stored form at most once per interval, with everything added by then", () => {
    vi.useFakeTimers();
    persistLogs();
    const setItem = vi.spyOn(Storage.prototype, "setItem");
    const { addLog } = useLogStore.getState();
    for (let i = 1; i <= 100; i++) addLog("info", `line ${i}`);
    expect(setItem).not.toHaveBeenCalled();
    vi.advanceTimersByTime(LOG_PERSIST_INTERVAL_MS);
    expect(setItem).toHaveBeenCalledTimes(1);
    expect(JSON.parse(localStorage.getItem(LOG_STORAGE_KEY) ?? "null").state.logs).toHaveLength(100);
    setItem.mockRestore();
  });

  it("turns each entry into JSON once, so a write after one new line into a full log serializes one entry", () => {
    const { addLog } = useLogStore.getState();
    for (let i = 1; i <= 1000; i++) addLog(i % 2 ? "info" : "warn", `line ${i}`, i % 3 ? "queue" : undefined);
    persistLogs();
    // Every entry's timestamp is written through toISOString: count those.
    const timestamps = vi.spyOn(Date.prototype, "toISOString");
    addLog("info", "line 1001");
    persistLogs();
    expect(timestamps).toHaveBeenCalledTimes(1);
    timestamps.mockRestore();
    const { logs, enabled } = useLogStore.getState();
    expect(localStorage.getItem(LOG_STORAGE_KEY)).toBe(
      JSON.stringify({ state: { logs: logs.toArray(), enabled }, version: 0 }),
    );
  });

  it("stores exactly the kept entries after every kind of change to the list", () => {
    const state = () => useLogStore.getState();
    const expectStoredIsKept = (step: string) => {
      persistLogs();
      const { logs, enabled } = state();
      expect(localStorage.getItem(LOG_STORAGE_KEY), step).toBe(
        JSON.stringify({ state: { logs: logs.toArray(), enabled }, version: 0 }),
      );
    };
    const add = (count: number, from: number) => {
      for (let i = 0; i < count; i++) state().addLog(i % 3 ? "info" : "error", `line ${from + i} "quoted"`, "queue");
    };
    expectStoredIsKept("empty");
    add(5, 1);
    expectStoredIsKept("a few");
    add(1200, 6);
    expectStoredIsKept("past the limit, with the oldest dropped");
    const older = state().logs;
    add(3, 2000);
    expectStoredIsKept("three more");
    useLogStore.setState({ logs: older.with({ id: "other", timestamp: new Date(0), level: "warn", message: "branch" }, 1000) });
    expectStoredIsKept("an older snapshot grown another way");
    state().clearLogs();
    expectStoredIsKept("cleared");
    add(2, 3000);
    expectStoredIsKept("after the clear");
    restart({ state: { logs: [{ id: "log-4", timestamp: "2024-05-01T09:00:00.000Z", level: "info", message: "r" }], enabled: true }, version: 0 });
    add(1, 4000);
    expectStoredIsKept("restored, then one more");
  });

  it("records nothing while switched off and keeps what it stored", () => {
    useLogStore.getState().addLog("info", "kept");
    useLogStore.getState().setEnabled(false);
    useLogStore.getState().addLog("error", "dropped");
    expect(messages(useLogStore.getState().logs)).toEqual(["kept"]);
    expect(stored().state.logs).toHaveLength(1);
  });

  it("stores the documented form, without a source key when there is none", () => {
    useLogStore.getState().addLog("warn", "no source");
    useLogStore.getState().addLog("debug", "with source", "connection");
    const item = stored();
    expect(item.version).toBe(0);
    expect(Object.keys(item.state).sort()).toEqual(["enabled", "logs"]);
    const [first, second] = item.state.logs;
    expect(first).not.toHaveProperty("source");
    expect(second.source).toBe("connection");
    expect(first.timestamp).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  });

  it("brings entries back after a restart and continues the ids after the highest", () => {
    restart({
      state: {
        enabled: true,
        logs: [
          { id: "log-12", timestamp: "2024-05-01T10:00:00.000Z", level: "info", message: "b" },
          { id: "log-7", timestamp: "2024-05-01T09:00:00.000Z", level: "error", message: "a", source: "auth" },
        ],
      },
      version: 0,
    });
    const logs = useLogStore.getState().logs;
    expect(logs.at(1)?.timestamp).toBeInstanceOf(Date);
    expect(logs.at(1)?.timestamp.toISOString()).toBe("2024-05-01T09:00:00.000Z");
    useLogStore.getState().addLog("info", "next");
    expect(useLogStore.getState().logs.at(2)?.id).toBe("log-13");
  });

  it("starts again at 1 after an empty stored log, and ignores another version", () => {
    restart({ state: { enabled: true, logs: [] }, version: 0 });
    useLogStore.getState().addLog("info", "first");
    expect(useLogStore.getState().logs.at(0)?.id).toBe("log-1");

    restart({
      state: { enabled: true, logs: [{ id: "log-3", timestamp: "2024-05-01T09:00:00.000Z", level: "info", message: "old" }] },
      version: 1,
    });
    expect(useLogStore.getState().logs.length).toBe(0);
  });
});

describe("LogStore lines", () => {
  // A terminal escape with a line break, NUL, DEL, the C1 "next line", the
  // line separator, a bidirectional override and a tab, as outside text may
  // carry them; shown as the core's log shows them.
  const forged = "\u001b[31m\r\nFORGED\u0000\u007f\u0085\u2028\u202e\tend";
  const shown = "\\x1b[31m\\r\\nFORGED\\x00\\x7f\\u0085\\u2028\\u202e\\tend";

  beforeEach(() => {
    localStorage.clear();
    restart({ state: { logs: [], enabled: true }, version: 0 });
  });

  it("keeps every entry on one line, whichever way it comes in", () => {
    const console = vi.spyOn(globalThis.console, "error").mockImplementation(() => {});
    logError(`Failed to switch account: ${forged}`, `src${forged}`);
    useLogStore.getState().addLog("info", `Starting download: ${forged}`, "download");
    const [written, added] = useLogStore.getState().logs.toArray();
    expect(written.message).toBe(`Failed to switch account: ${shown}`);
    expect(written.source).toBe(`src${shown}`);
    expect(added.message).toBe(`Starting download: ${shown}`);
    expect(console).toHaveBeenCalledWith(`[src${shown}] Failed to switch account: ${shown}`);
    console.mockRestore();

    // Entries stored before are held to one line when they come back.
    restart({
      state: { enabled: true, logs: [{ id: "log-1", timestamp: "2024-05-01T10:00:00.000Z", level: "info", message: forged }] },
      version: 0,
    });
    expect(useLogStore.getState().logs.at(0)?.message).toBe(shown);
  });

  it("leaves other text alone, backslashes included, so escaping twice changes nothing", () => {
    const text = "C:\\clips\\caf\u00e9 \u20ac \u{1F600} \\x1b";
    expect(oneLine(text)).toBe(text);
    expect(oneLine(oneLine(forged))).toBe(shown);
  });
});
