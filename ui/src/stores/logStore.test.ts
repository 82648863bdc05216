import { beforeEach, describe, expect, it } from "vitest";
import { LOG_STORAGE_KEY, useLogStore } from "./logStore";

function stored() {
  return JSON.parse(localStorage.getItem(LOG_STORAGE_KEY) ?? "null");
}

async function restart(item: unknown) {
  useLogStore.setState({ logs: [], enabled: false });
  localStorage.setItem(LOG_STORAGE_KEY, JSON.stringify(item));
  await useLogStore.persist.rehydrate();
}

describe("LogStore", () => {
  beforeEach(async () => {
    localStorage.clear();
    await restart({ state: { logs: [], enabled: true }, version: 0 });
  });

  it("keeps the newest 1000 entries", () => {
    const { addLog } = useLogStore.getState();
    for (let i = 1; i <= 1001; i++) addLog("info", `line ${i}`);
    const logs = useLogStore.getState().logs;
    expect(logs).toHaveLength(1000);
    expect(logs[0].message).toBe("line 2");
    expect(logs[999].message).toBe("line 1001");
  });

  it("records nothing while switched off and keeps what it stored", () => {
    useLogStore.getState().addLog("info", "kept");
    useLogStore.getState().setEnabled(false);
    useLogStore.getState().addLog("error", "dropped");
    expect(useLogStore.getState().logs.map((entry) => entry.message)).toEqual(["kept"]);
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

  it("brings entries back after a restart and continues the ids after the highest", async () => {
    await restart({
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
    expect(logs[1].timestamp).toBeInstanceOf(Date);
    expect(logs[1].timestamp.toISOString()).toBe("2024-05-01T09:00:00.000Z");
    useLogStore.getState().addLog("info", "next");
    expect(useLogStore.getState().logs[2].id).toBe("log-13");
  });

  it("starts again at 1 after an empty stored log, and ignores another version", async () => {
    await restart({ state: { enabled: true, logs: [] }, version: 0 });
    useLogStore.getState().addLog("info", "first");
    expect(useLogStore.getState().logs[0].id).toBe("log-1");

    await restart({
      state: { enabled: true, logs: [{ id: "log-3", timestamp: "2024-05-01T09:00:00.000Z", level: "info", message: "old" }] },
      version: 1,
    });
    expect(useLogStore.getState().logs).toEqual([]);
  });
});
