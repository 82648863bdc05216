import { describe, expect, it } from "vitest";
import { isProxyName, isVideoFile, planAdd, splitProxyNamed } from "./videoFiles";

describe("video files", () => {
  it.each<[string, boolean]>([
    ["/m/clip.mp4", true],
    ["/m/CLIP.MXF", true],
    ["/m/a.b/clip.Mts", true],
    ["/m/notes.txt", false],
    ["/m/mp4", false],
    ["/m.mov/clip", false],
    ["/m/clip.mp4.part", false],
  ])("%s is a video: %s", (path, video) => {
    expect(isVideoFile(path)).toBe(video);
  });

  it.each<[string, boolean]>([
    ["clip_proxy.mp4", true],
    ["Clip_PROXY.MOV", true],
    ["clip_proxy", true],
    ["clip_proxy.take2.mov", false],
    ["clip.mov", false],
    ["_proxy", true],
    [".hidden_proxy", true],
  ])("%s is a proxy name: %s", (name, proxy) => {
    expect(isProxyName(name)).toBe(proxy);
  });

  it("keeps the videos not yet queued, in order, and counts the ones already queued", () => {
    const plan = planAdd(["/m/b.mov", "/m/readme.txt", "/m/a.mp4", "/m/done.mov"], ["/m/done.mov", "/x/other.mp4"]);
    expect(plan).toEqual({
      paths: ["/m/b.mov", "/m/a.mp4"],
      alreadyQueued: 1,
      anyVideo: true,
      skipped: [
        { path: "/m/readme.txt", reason: "not-video" },
        { path: "/m/done.mov", reason: "already-queued" },
      ],
    });
    // A folder named like a video is still a folder.
    expect(planAdd(["/m/Clips", "/m/take.mov", "/m/c.mov"], [], new Set(["/m/Clips", "/m/take.mov"]))).toEqual({
      paths: ["/m/c.mov"],
      alreadyQueued: 0,
      anyVideo: true,
      skipped: [
        { path: "/m/Clips", reason: "folder" },
        { path: "/m/take.mov", reason: "folder" },
      ],
    });
    expect(planAdd(["/m/readme.txt"], [])).toEqual({
      paths: [],
      alreadyQueued: 0,
      anyVideo: false,
      skipped: [{ path: "/m/readme.txt", reason: "not-video" }],
    });
    expect(planAdd(["/m/done.mov"], ["/m/done.mov"])).toEqual({
      paths: [],
      alreadyQueued: 1,
      anyVideo: true,
      skipped: [{ path: "/m/done.mov", reason: "already-queued" }],
    });
  });

  it("splits proxy-named files from the others by file name, keeping order", () => {
    expect(splitProxyNamed(["/m/x_proxy/clip.mov", "/m/b_Proxy.mp4", "C:\\m\\c_proxy.mov", "/m/a.mov"])).toEqual({
      proxies: ["/m/b_Proxy.mp4", "C:\\m\\c_proxy.mov"],
      others: ["/m/x_proxy/clip.mov", "/m/a.mov"],
    });
  });
});
