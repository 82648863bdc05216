import { describe, expect, it } from "vitest";
import type { LogEntry } from "../stores/logStore";
import { buildSupportMailLink, formatLogExport, omittedNote, supportSubject } from "./logExport";

const NOW = new Date("2024-06-01T12:00:00.000Z");

function entry(n: number, source?: string): LogEntry {
  return {
    id: `log-${n}`,
    timestamp: new Date(Date.UTC(2024, 5, 1, 11, 0, n)),
    level: "info",
    message: `message number ${n} with some words to make the line longer`,
    ...(source ? { source } : {}),
  };
}

describe("log export", () => {
  it("writes the header and one line per entry, two blanks where there is no source", () => {
    const text = formatLogExport([entry(1, "queue"), entry(2)], { version: "0.1.13", platform: "linux", arch: "x86_64", osVersion: "12" }, NOW);
    expect(text).toBe(
      [
        "VantaClip Agent v0.1.13",
        "Platform: linux (x86_64)",
        "OS Version: 12",
        "Date: 2024-06-01T12:00:00.000Z",
        "---",
        "",
        "2024-06-01T11:00:01.000Z [INFO] [queue] message number 1 with some words to make the line longer",
        "2024-06-01T11:00:02.000Z [INFO]  message number 2 with some words to make the line longer",
      ].join("\n"),
    );
  });

  it("names no version, platform or OS it could not learn", () => {
    expect(formatLogExport([], {}, NOW).split("\n").slice(0, 3)).toEqual([
      "VantaClip Agent",
      "Platform: unknown (unknown)",
      "OS Version: unknown",
    ]);
    expect(supportSubject({})).toBe("VantaClip Agent - Support Request");
    expect(supportSubject({ version: "0.1.13" })).toBe("VantaClip Agent v0.1.13 - Support Request");
  });
});

describe("support mail link", () => {
  const info = { version: "0.1.13", platform: "linux", arch: "x86_64", osVersion: "12" };

  it("carries a short log whole", () => {
    const link = buildSupportMailLink("help@example.com", [entry(1)], info, NOW);
    expect(link.startsWith("mailto:help@example.com?subject=VantaClip%20Agent%20v0.1.13%20-%20Support%20Request&body=")).toBe(true);
    const body = decodeURIComponent(link.split("&body=")[1]);
    expect(body.startsWith("Hi VantaClip Support,\n\nI'm experiencing an issue with VantaClip Agent.\n")).toBe(true);
    expect(body.endsWith(formatLogExport([entry(1)], info, NOW))).toBe(true);
  });

  it("keeps a long log's newest lines within the cap and says how many it left out", () => {
    const entries = Array.from({ length: 500 }, (_, i) => entry(i + 1));
    const link = buildSupportMailLink("help@example.com", entries, info, NOW, 2000);
    expect(link.length).toBeLessThanOrEqual(2000);
    const body = decodeURIComponent(link.split("&body=")[1]);
    const lines = body.split("\n");
    expect(lines[lines.length - 1]).toContain("message number 500 ");
    const kept = lines.filter((line) => line.includes("message number")).length;
    expect(kept).toBeGreaterThan(0);
    expect(body).toContain(omittedNote(500 - kept));
    expect(body).toContain("Date: 2024-06-01T12:00:00.000Z");
  });
});
