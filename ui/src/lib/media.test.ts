import { describe, expect, it } from "vitest";
import { downloadSizeText } from "../components/DownloadsPanel";
import {
  allSharedMedia,
  offers,
  projectCountText,
  queueSummary,
  sharedCountText,
  sharedKind,
  sharedSelectionFor,
  sharedThumbnail,
  shownProjectMedia,
  shownSharedMedia,
  withAllProjectMedia,
} from "./media";
import { mediaItem } from "../testing/records";
import type { SharedMediaItem } from "./types";

function shared(filename: string, mimetype: string, has_proxy = true, has_original = true): SharedMediaItem {
  return { filename, mimetype, thumbnail: null, download_url: "", has_proxy, has_original, proxy_filename: null };
}

const names = (items: { filename: string }[]) => items.map((item) => item.filename);

describe("project media list", () => {
  const items = [mediaItem("1", "Zebra.mov"), mediaItem("2", "élan.mp4"), mediaItem("3", "apple one.mov"), mediaItem("4", "Banana.mov")];

  it("orders by name ignoring case and accents, both ways", () => {
    expect(names(shownProjectMedia(items, "", "a-z"))).toEqual(["apple one.mov", "Banana.mov", "élan.mp4", "Zebra.mov"]);
    expect(names(shownProjectMedia(items, "", "z-a"))).toEqual(["Zebra.mov", "élan.mp4", "Banana.mov", "apple one.mov"]);
  });

  it.each<[string, string[]]>([
    ["MOV", ["apple one.mov", "Banana.mov", "Zebra.mov"]],
    ["   ", ["apple one.mov", "Banana.mov", "élan.mp4", "Zebra.mov"]],
    ["e o", ["apple one.mov"]],
    ["nothing", []],
  ])("search %j", (search, expected) => {
    expect(names(shownProjectMedia(items, search, "a-z"))).toEqual(expected);
  });

  it("counts shown of whole only while a search narrows the list", () => {
    expect(projectCountText(1, 4, "e o")).toBe("1 of 4 files");
    expect(projectCountText(4, 4, "mov")).toBe("4 files");
    expect(projectCountText(4, 4, "")).toBe("4 files");
    expect(projectCountText(1, 1, "")).toBe("1 file");
    expect(projectCountText(0, 1, "x")).toBe("0 of 1 file");
  });

  it("Select All adds the shown items the type offers and keeps hidden selections", () => {
    const list = [mediaItem("a", "a.mov", false), mediaItem("b", "b.mov"), mediaItem("c", "c.mov", true, false)];
    const selected = new Set(["hidden"]);
    expect([...withAllProjectMedia(selected, list, "proxy")].sort()).toEqual(["b", "c", "hidden"]);
    expect([...withAllProjectMedia(selected, list, "original")].sort()).toEqual(["a", "b", "hidden"]);
  });
});

describe("shared media list", () => {
  const items = [
    shared("clip one.mp4", "video/mp4", false),
    shared("camera.mxf", "application/mxf"),
    shared("still.png", "image/png", false),
    shared("voice.wav", "audio/wav"),
    shared("notes.pdf", "application/pdf", false, false),
  ];

  it.each<[string, string]>([
    ["video/quicktime", "video"],
    ["application/mxf", "video"],
    ["image/jpeg", "image"],
    ["audio/mpeg", "audio"],
    ["application/pdf", "other"],
    ["", "other"],
  ])("%s is of kind %s", (mimetype, kind) => {
    expect(sharedKind(mimetype)).toBe(kind);
  });

  it("keeps the service's order and filters by search (blanks included) and kind", () => {
    expect(names(shownSharedMedia(items, "", "all"))).toEqual(names(items));
    expect(names(shownSharedMedia(items, " ", "all"))).toEqual(["clip one.mp4"]);
    expect(names(shownSharedMedia(items, "", "video"))).toEqual(["clip one.mp4", "camera.mxf"]);
    expect(names(shownSharedMedia(items, "C", "video"))).toEqual(["clip one.mp4", "camera.mxf"]);
    expect(names(shownSharedMedia(items, "", "audio"))).toEqual(["voice.wav"]);
  });

  it("Select All is exactly the shown items the type offers, the same when pressed twice", () => {
    const once = allSharedMedia(items, "proxy");
    expect([...once]).toEqual(["camera.mxf", "voice.wav"]);
    expect(allSharedMedia(shownSharedMedia(items, "", "all"), "proxy")).toEqual(once);
    expect([...allSharedMedia(items, "original")]).toEqual(["clip one.mp4", "camera.mxf", "still.png", "voice.wav"]);
  });

  it("a change of type drops selected names the new type does not offer, and names no item has", () => {
    const selected = new Set(["clip one.mp4", "voice.wav", "gone.mov"]);
    expect([...sharedSelectionFor(selected, items, "proxy")]).toEqual(["voice.wav"]);
    expect([...sharedSelectionFor(selected, items, "original")]).toEqual(["clip one.mp4", "voice.wav"]);
  });

  it("counts shared files", () => {
    expect(sharedCountText(1, 1, false)).toBe("1 shared file");
    expect(sharedCountText(5, 5, false)).toBe("5 shared files");
    expect(sharedCountText(2, 5, true)).toBe("2 of 5 files");
  });

  it.each<[string | null, string | null]>([
    [null, null],
    ["", null],
    ["/9j/4AAQ", "data:image/jpeg;base64,/9j/4AAQ"],
    ["data:image/png;base64,iVBOR", "data:image/png;base64,iVBOR"],
    ["data:text/html,<script>alert(1)</script>", null],
  ])("thumbnail %j shows as %j", (thumbnail, picture) => {
    expect(sharedThumbnail(thumbnail)).toBe(picture);
  });
});

describe("availability", () => {
  it.each<[boolean, boolean, "original" | "proxy", boolean]>([
    [true, true, "proxy", true],
    [false, true, "proxy", false],
    [true, false, "original", false],
    [false, true, "original", true],
  ])("has_proxy %s, has_original %s, type %s: offered %s", (has_proxy, has_original, type, offered) => {
    expect(offers({ has_proxy, has_original }, type)).toBe(offered);
  });
});

describe("download queue texts", () => {
  it.each<[string[], string]>([
    [[], "0 files"],
    [["downloading", "downloading", "pending"], "2 downloading, 1 pending"],
    [["pending"], "1 pending"],
    [["downloading", "completed"], "1 downloading"],
    [["completed", "failed", "paused"], "3 files"],
    [["failed"], "1 file"],
  ])("%j reads %j", (statuses, text) => {
    expect(queueSummary(statuses.map((status) => ({ status: status as "pending" })))).toBe(text);
  });

  it.each<[string, number, number, string]>([
    ["pending", 0, 0, "0 B / ..."],
    ["downloading", 1536, 1048576, "1.5 KB / 1 MB"],
    ["paused", 1000, 0, "1000 B / ..."],
    ["completed", 10, 10, "Complete"],
    ["failed", 10, 20, "Failed"],
  ])("a %s card with %d of %d bytes reads %j", (status, bytes_downloaded, total_bytes, text) => {
    expect(downloadSizeText({ status: status as "pending", bytes_downloaded, total_bytes })).toBe(text);
  });
});
