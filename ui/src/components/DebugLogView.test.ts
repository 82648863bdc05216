import { describe, expect, it } from "vitest";
import { LogList } from "../stores/logStore";
import { LOG_BLOCK_SIZE, logBlocks } from "./DebugLogView";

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
