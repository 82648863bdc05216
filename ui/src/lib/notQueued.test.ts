import { describe, expect, it } from "vitest";
import { notQueuedNotice, notReturned } from "./notQueued";

describe("the not-queued notice", () => {
  it("is absent when nothing was left out", () => {
    expect(notQueuedNotice([])).toBeNull();
  });

  it("names each file under its reason, reasons in a fixed order, one line per failure", () => {
    const notice = notQueuedNotice([
      { path: "/m/gone.mov", reason: "missing" },
      { path: "/m/notes.txt", reason: "not-video" },
      { path: "/m/a.mov", reason: "already-queued" },
      { path: "/m/b.mov", reason: "already-queued" },
      { path: "/m/c.mov", reason: "failed", detail: "database is locked" },
      { path: "/m/d.mov", reason: "failed" },
    ]);
    expect(notice).toEqual({
      title: "6 files not queued",
      lines: [
        "Not a video file: notes.txt",
        "Already in the queue: a.mov, b.mov",
        "File not found: gone.mov",
        "Could not be queued (database is locked): c.mov",
        "Could not be queued: d.mov",
      ],
    });
  });

  it("says one file in the singular and shortens a long list", () => {
    expect(notQueuedNotice([{ path: "/m/a.mov", reason: "outside" }])).toEqual({
      title: "1 file not queued",
      lines: ["Dropped outside Add Files (drop them there to queue them): a.mov"],
    });
    expect(notQueuedNotice([{ path: "/m/a.mov", reason: "welcome" }, { path: "/m/Clips", reason: "folder" }])?.lines).toEqual([
      "Dropped before signing in or choosing Process Only Mode (then drop them on Add Files): a.mov",
      "Folder, not a video file (Select Folder adds the videos in one): Clips",
    ]);
    const many = Array.from({ length: 8 }, (_, i) => ({ path: `/m/clip${i}.mov`, reason: "outside" as const }));
    expect(notQueuedNotice(many)?.lines).toEqual([
      "Dropped outside Add Files (drop them there to queue them): clip0.mov, clip1.mov, clip2.mov, clip3.mov, clip4.mov and 3 more",
    ]);
  });
});

describe("notReturned", () => {
  it.each<[string, string[], string[], string[]]>([
    ["every path made a job", ["/m/a.mov", "/m/b.mov"], ["/m/a.mov", "/m/b.mov"], []],
    ["the middle one is missing", ["/m/a.mov", "/m/gone.mov", "/m/b.mov"], ["/m/a.mov", "/m/b.mov"], ["/m/gone.mov"]],
    ["jobs under their resolved paths", ["/link/a.mov", "/m/gone.mov"], ["/real/a.mov"], ["/m/gone.mov"]],
    ["none made", ["/m/a.mov"], [], ["/m/a.mov"]],
  ])("%s", (_name, sent, made, missing) => {
    expect(notReturned(sent, made.map((source_path) => ({ source_path })))).toEqual(missing);
  });
});
