import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { core } from "../testing/scriptedCore";
import type { DownloadJob, MediaItem, SharedMediaItem } from "../lib/types";
import { applyDownloadEvent, downloadEvents, registerDownloadListeners, shareTokenOf, useDownloadStore } from "./downloadStore";
import { useLogStore } from "./logStore";
import { downloadJob as job, mediaItem } from "../testing/records";

// vi.waitFor gives up after one second by default, a speed check on a
// crowded machine; this is a guard against a hang instead.
const SETTLED = { timeout: 20_000 };

/** A failed command as the console line gets it: the core's text, in the bridge's failure. */
const coreError = (text: string) => expect.objectContaining({ name: "CommandError", message: text });

const initial = useDownloadStore.getState();
const store = () => useDownloadStore.getState();
let consoleError: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  useDownloadStore.setState(initial, true);
  core.reset({ start_downloads: () => null });
  consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => consoleError.mockRestore());

describe("project media", () => {
  it("drops the answer for a project the user has left", async () => {
    let answerFirst: (items: MediaItem[]) => void = () => {};
    core.handlers.get_project_media = ({ projectId }) =>
      projectId === "p1" ? new Promise((resolve) => (answerFirst = resolve)) : [mediaItem("m2", "second.mov")];
    const first = store().fetchMediaForProject("p1");
    await store().fetchMediaForProject("p2");
    answerFirst([mediaItem("m1", "first.mov")]);
    await first;
    expect(store().mediaItems.map((item) => item.id)).toEqual(["m2"]);
    expect(store().currentProjectId).toBe("p2");
    expect(store().isLoadingMedia).toBe(false);
  });

  it("keeps the previous list and records the error when a refresh of the project fails", async () => {
    core.handlers.get_project_media = () => [mediaItem("m1", "a.mov")];
    await store().fetchMediaForProject("p1");
    core.handlers.get_project_media = () => {
      throw "Failed to fetch media: Server returned error: 500 Internal Server Error";
    };
    await store().fetchMediaForProject("p1");
    expect(store().mediaError).toBe("Failed to fetch media: Server returned error: 500 Internal Server Error");
    expect(store().mediaItems).toHaveLength(1);
  });

  it("never shows one project's items for another whose list cannot be read", async () => {
    core.handlers.get_project_media = () => [mediaItem("m1", "a.mov"), mediaItem("m2", "b.mov")];
    await store().fetchMediaForProject("p1");
    store().toggleMediaSelection("m1");
    core.handlers.get_project_media = () => {
      throw "Failed to fetch media: error sending request for url (http://127.0.0.1:9/api/project/p2/media): Connection refused";
    };
    await store().fetchMediaForProject("p2");
    expect(store()).toMatchObject({ currentProjectId: "p2", mediaItems: [], isLoadingMedia: false });
    expect(store().selectedMediaIds.size).toBe(0);
    expect(store().mediaError).toMatch(/^Failed to fetch media/);
  });

  it("queues the selected items in list order, appends the jobs, empties the selection and starts the queue", async () => {
    const queued = [job("pending", "b.mov"), job("pending", "c.mov")];
    core.handlers.get_project_media = () => [mediaItem("a", "a.mov"), mediaItem("b", "b.mov"), mediaItem("c", "c.mov")];
    core.handlers.queue_downloads = () => queued;
    await store().fetchMediaForProject("p1");
    useDownloadStore.setState({ downloadJobs: [job("completed")] });
    store().toggleMediaSelection("c");
    store().toggleMediaSelection("b");
    await store().queueDownloads("/downloads", "proxy");
    const queueCall = core.calls.find((call) => call.cmd === "queue_downloads");
    expect(queueCall?.args).toEqual({
      items: [
        { media_id: "b", filename: "b.mov" },
        { media_id: "c", filename: "c.mov" },
      ],
      projectId: "p1",
      destination: "/downloads",
      downloadType: "proxy",
    });
    expect(store().downloadJobs.slice(1)).toEqual(queued);
    expect(store().selectedMediaIds.size).toBe(0);
    expect(core.calls.at(-1)?.cmd).toBe("start_downloads");
  });

  it("keeps the selection when the core refuses the destination", async () => {
    core.handlers.get_project_media = () => [mediaItem("a", "a.mov")];
    core.handlers.queue_downloads = () => {
      throw "Destination directory does not exist: /gone";
    };
    await store().fetchMediaForProject("p1");
    store().toggleMediaSelection("a");
    await store().queueDownloads("/gone", "original");
    expect([...store().selectedMediaIds]).toEqual(["a"]);
    expect(store().downloadJobs).toEqual([]);
    expect(consoleError).toHaveBeenCalledWith("Failed to queue downloads:", coreError("Destination directory does not exist: /gone"));
    expect(core.calls.some((call) => call.cmd === "start_downloads")).toBe(false);
  });
});

describe("share links", () => {
  const item: SharedMediaItem = {
    filename: "clip.mp4",
    mimetype: "video/mp4",
    thumbnail: null,
    download_url: "https://files.example/clip.mp4",
    has_proxy: false,
    has_original: true,
    proxy_filename: null,
  };

  it.each([
    ["https://app.vantaclip.test/share?token=abc123&utm=mail", "abc123"],
    ["https://app.vantaclip.test/share?token=abc123", "abc123"],
    ["abc123", "abc123"],
    ["https://app.vantaclip.test/s/abc123", "https://app.vantaclip.test/s/abc123"],
    // Blanks around a pasted link and its "#..." part are not the token's.
    ["  https://app.vantaclip.test/share?token=abc123#preview\n", "abc123"],
    ["https://app.vantaclip.test/share?token=abc123&x=1#frag", "abc123"],
    ["tok-9#frag", "tok-9"],
  ])("%s keeps the token %s", (link, token) => {
    expect(shareTokenOf(link)).toBe(token);
  });

  it("resolves, queues the selection with the token and starts the queue once", async () => {
    core.handlers.resolve_share_link = () => [item];
    core.handlers.queue_shared_downloads = () => [job("pending", "clip.mp4")];
    await store().resolveShareLink("https://app.vantaclip.test/share?token=tok&x=1");
    expect(core.calls[0].args).toEqual({ linkOrToken: "https://app.vantaclip.test/share?token=tok&x=1" });
    expect(store().currentShareToken).toBe("tok");
    store().toggleSharedSelection("clip.mp4");
    await store().queueSharedDownloads("/downloads", "original");
    expect(core.calls.find((call) => call.cmd === "queue_shared_downloads")?.args).toEqual({
      items: [{ filename: "clip.mp4" }],
      shareToken: "tok",
      destination: "/downloads",
      downloadType: "original",
    });
    expect(core.calls.filter((call) => call.cmd === "start_downloads")).toHaveLength(1);
    expect(store().selectedSharedFilenames.size).toBe(0);
  });

  it("a failed link shows its error with an empty list and keeps the earlier token", async () => {
    core.handlers.resolve_share_link = ({ linkOrToken }) => {
      if (linkOrToken === "good") return [item];
      throw "Failed to load shared media: Server returned error: 404 Not Found";
    };
    await store().resolveShareLink("good");
    store().toggleSharedSelection("clip.mp4");
    await store().resolveShareLink("bad");
    expect(store().shareError).toBe("Failed to load shared media: Server returned error: 404 Not Found");
    expect(store().sharedMediaItems).toEqual([]);
    expect(store().selectedSharedFilenames.size).toBe(0);
    expect(store().currentShareToken).toBe("good");
    store().clearShareSession();
    expect(store().currentShareToken).toBeNull();
    expect(store().shareError).toBeNull();
  });
});

describe("download queue", () => {
  it("pauses every waiting, then every running job one after another, going on past a failure", async () => {
    const jobs = [job("downloading"), job("paused"), job("downloading"), job("downloading"), job("pending"), job("completed")];
    useDownloadStore.setState({ downloadJobs: jobs });
    let inFlight = 0;
    let most = 0;
    core.handlers.pause_download = async ({ jobId }) => {
      inFlight += 1;
      most = Math.max(most, inFlight);
      await new Promise((resolve) => setTimeout(resolve, 1));
      inFlight -= 1;
      if (jobId === jobs[2].id) throw "store locked";
    };
    await store().pauseAllDownloads();
    expect(core.calls.map((call) => call.args.jobId)).toEqual([jobs[4].id, jobs[0].id, jobs[2].id, jobs[3].id]);
    expect(most).toBe(1);
    expect(consoleError).toHaveBeenCalledWith("Failed to pause download:", jobs[2].id, coreError("store locked"));
  });

  it("cancel drops the card, retry makes it pending, the clears drop their status, failures change nothing", async () => {
    const [running, failed, pending, done] = [job("downloading"), job("failed"), job("pending"), job("completed")];
    failed.error_message = "Server returned error: 500 Internal Server Error";
    failed.progress = 0.5;
    failed.bytes_downloaded = 50;
    useDownloadStore.setState({ downloadJobs: [running, failed, pending, done] });
    core.handlers.cancel_download = () => null;
    core.handlers.retry_download = () => null;
    core.handlers.clear_pending_downloads = () => null;
    await store().cancelDownload(running.id);
    await store().retryDownload(failed.id);
    expect(store().downloadJobs[0]).toMatchObject({ status: "pending", error_message: null, progress: 0, bytes_downloaded: 0 });
    await store().clearPendingDownloads();
    expect(store().downloadJobs.map((j) => j.id)).toEqual([done.id]);
    await store().clearCompletedDownloads(); // not routed by this scripted core: a failure
    expect(store().downloadJobs.map((j) => j.id)).toEqual([done.id]);
    expect(consoleError).toHaveBeenCalledWith(
      "Failed to clear completed downloads:",
      coreError("Command clear_completed_downloads not found"),
    );
  });

  it("forgets the event marks of downloads cancelled or cleared", async () => {
    const [a, b, c] = [job("downloading"), job("pending"), job("completed")];
    useDownloadStore.setState({ downloadJobs: [a, b, c] });
    downloadEvents.keepOnly([]);
    for (const each of [a, b, c]) applyDownloadEvent(each.id, "status", { status: each.status });
    expect(downloadEvents.size).toBe(3);
    core.handlers.cancel_download = () => null;
    core.handlers.clear_completed_downloads = () => null;
    await store().cancelDownload(a.id);
    await store().clearCompletedDownloads();
    expect(downloadEvents.size).toBe(1);
  });

  it("keeps what changed while a full list was on its way: events, new jobs, cancels and clears", async () => {
    const [running, waiting, done, other] = [job("downloading"), job("pending"), job("completed"), job("pending")];
    core.handlers.get_download_jobs = () => [running, waiting];
    await registerDownloadListeners();
    // The core reads its table, then these happen before its answer reaches the page.
    let answer: (jobs: DownloadJob[]) => void = () => {};
    core.handlers.get_download_jobs = () => new Promise((resolve) => (answer = resolve));
    const refreshed = store().refreshDownloadJobs();
    await vi.waitFor(() => expect(core.calls.at(-1)?.cmd).toBe("get_download_jobs"), SETTLED);
    core.emit("download:status", { id: running.id, status: "completed", error: null });
    core.handlers.cancel_download = () => null;
    await store().cancelDownload(waiting.id);
    core.handlers.queue_shared_downloads = () => [other];
    const shared: SharedMediaItem = { filename: "b.mov", mimetype: "video/quicktime", download_url: "", has_proxy: false, has_original: true };
    useDownloadStore.setState({ currentShareToken: "tok", selectedSharedFilenames: new Set(["b.mov"]), sharedMediaItems: [shared] });
    await store().queueSharedDownloads("/tmp", "original");
    answer([{ ...running }, { ...waiting }, done]);
    await refreshed;
    expect(store().downloadJobs.map((j) => [j.id, j.status])).toEqual([
      [running.id, "completed"],
      [done.id, "completed"],
      [other.id, "pending"],
    ]);

    // Once no list is on its way, changes are made once and a new list is taken as it is.
    core.handlers.get_download_jobs = () => [other];
    await store().refreshDownloadJobs();
    expect(store().downloadJobs.map((j) => j.id)).toEqual([other.id]);
  });

  it("subscribes the events once, reloads on every showing and mirrors the core's events", async () => {
    const listed = [job("pending"), job("downloading")];
    core.handlers.get_download_jobs = () => listed;
    await registerDownloadListeners();
    await registerDownloadListeners();
    await registerDownloadListeners();
    expect(core.calls.filter((call) => call.cmd === "get_download_jobs")).toHaveLength(3);
    expect(store().downloadJobs).toEqual(listed);

    core.emit("download:progress", { id: listed[1].id, progress: 0.25, bytes_downloaded: 25, total_bytes: 100, status: "downloading" });
    expect(store().downloadJobs[1]).toMatchObject({ progress: 0.25, bytes_downloaded: 25, total_bytes: 100 });
    core.emit("download:status", { id: listed[1].id, status: "failed", error: "Download stream error: timed out" });
    expect(store().downloadJobs[1]).toMatchObject({ status: "failed", error_message: "Download stream error: timed out" });
    core.emit("download:status", { id: "no-such-job", status: "completed", error: null });
    expect(store().downloadJobs).toHaveLength(2);

    useLogStore.getState().setEnabled(true);
    const before = useLogStore.getState().logs.length;
    core.emit("backend:log", { level: "info", message: "Starting download: a.mov", source: "download" });
    expect(useLogStore.getState().logs.length - before).toBe(1);

    core.calls = [];
    core.emit("download:check-queue", null);
    await vi.waitFor(() => expect(core.calls.map((call) => call.cmd)).toEqual(["start_downloads"]), SETTLED);
  });
});

describe("a download saved under another name", () => {
  it("takes the destination a status event carries, and keeps it when an event carries none", async () => {
    const listed = job("downloading", "clip.mov");
    core.handlers.get_download_jobs = () => [listed];
    await registerDownloadListeners();
    core.emit("download:status", { id: listed.id, status: "paused", error: null });
    expect(store().downloadJobs[0]).toMatchObject({ status: "paused", destination_path: "/tmp/clip.mov" });
    core.emit("download:status", { id: listed.id, status: "completed", error: null, destination_path: "/tmp/clip (2).mov" });
    expect(store().downloadJobs[0]).toMatchObject({ status: "completed", destination_path: "/tmp/clip (2).mov" });
    core.emit("download:status", { id: listed.id, status: "completed", error: null });
    expect(store().downloadJobs[0].destination_path).toBe("/tmp/clip (2).mov");
  });
});

describe("a retried download", () => {
  // What the core sends after retry_download: "pending" (before it answers),
  // then the start, then the failure when the cause is still there.
  const after = (id: string): [string, unknown][] => [
    ["download:status", { id, status: "pending", error: null }],
    ["download:status", { id, status: "downloading", error: null }],
    ["download:progress", { id, progress: 0.5, bytes_downloaded: 50, total_bytes: 100, status: "downloading" }],
    ["download:status", { id, status: "failed", error: "Failed to finalize download: Is a directory" }],
  ];

  it.each<[string, number, number, DownloadJob["status"]]>([
    ["fails again, the answer first", 4, 0, "failed"],
    ["fails again, the answer after the core's pending", 4, 1, "failed"],
    ["fails again, the answer after the start", 4, 2, "failed"],
    ["fails again, the answer last", 4, 4, "failed"],
    ["still waits, the answer first", 1, 0, "pending"],
    ["still waits, the answer last", 1, 1, "pending"],
    ["runs, the answer last", 3, 3, "downloading"],
  ])("shows the core's status when it %s", async (_, sent, answerAfter, status) => {
    const failed = job("failed");
    Object.assign(failed, { error_message: "Failed to finalize download: Is a directory", progress: 1, bytes_downloaded: 100, total_bytes: 100 });
    core.handlers.get_download_jobs = () => [failed];
    await registerDownloadListeners();
    let answer: () => void = () => {};
    core.handlers.retry_download = () => new Promise<void>((resolve) => (answer = resolve));
    const retried = store().retryDownload(failed.id);
    await vi.waitFor(() => expect(core.calls.at(-1)?.cmd).toBe("retry_download"));
    const events = after(failed.id).slice(0, sent);
    for (const [event, payload] of events.slice(0, answerAfter)) core.emit(event, payload);
    answer();
    await retried;
    for (const [event, payload] of events.slice(answerAfter)) core.emit(event, payload);
    expect(store().downloadJobs[0].status).toBe(status);
    if (status === "failed") expect(store().downloadJobs[0].error_message).toBe("Failed to finalize download: Is a directory");
    if (status === "pending") expect(store().downloadJobs[0]).toMatchObject({ error_message: null, bytes_downloaded: 0 });
  });

  it("keeps the core's failure when a list read before the retry arrives after it", async () => {
    const failed = job("failed");
    core.handlers.get_download_jobs = () => [failed];
    await registerDownloadListeners();
    let list: (jobs: DownloadJob[]) => void = () => {};
    core.handlers.get_download_jobs = () => new Promise((resolve) => (list = resolve));
    const refreshed = store().refreshDownloadJobs();
    let answer: () => void = () => {};
    core.handlers.retry_download = () => new Promise<void>((resolve) => (answer = resolve));
    const retried = store().retryDownload(failed.id);
    await vi.waitFor(() => expect(core.calls.at(-1)?.cmd).toBe("retry_download"));
    for (const [event, payload] of after(failed.id)) core.emit(event, payload);
    answer();
    await retried;
    list([{ ...failed, status: "failed", error_message: "an older failure" }]);
    await refreshed;
    expect(store().downloadJobs[0]).toMatchObject({ status: "failed", error_message: "Failed to finalize download: Is a directory" });
  });
});

describe("listed sizes", () => {
  it.each([
    ["original", [{ media_id: "a", filename: "a.mov", file_size: 20971520 }, { media_id: "b", filename: "b.mov" }]],
    // The listing's size is the original's: a proxy goes without one.
    ["proxy", [{ media_id: "a", filename: "a.mov" }, { media_id: "b", filename: "b.mov" }]],
  ])("queues %s items with the size the listing knew", async (type, items) => {
    core.handlers.get_project_media = () => [
      { ...mediaItem("a", "a.mov"), file_size: 20971520 },
      { ...mediaItem("b", "b.mov"), file_size: 0 },
    ];
    core.handlers.queue_downloads = () => [];
    await store().fetchMediaForProject("p1");
    store().toggleMediaSelection("a");
    store().toggleMediaSelection("b");
    await store().queueDownloads("/downloads", type);
    expect(core.calls.find((call) => call.cmd === "queue_downloads")?.args.items).toEqual(items);
  });
});

/** A refusal as the core answers it: its text, its kind and, for "not_allowed", the download's status. */
const refused = (text: string, kind: string, state?: string) => ({ toString: () => text, kind, state });

describe("a resumed download", () => {
  // The queue is full: the core stores the job "pending" and reports nothing until it starts it.
  it.each<[string, [string, unknown][], [string, unknown][], DownloadJob["status"]]>([
    ["waits, told by the answer alone", [], [], "pending"],
    ["runs, started before the answer came", [["download:status", { status: "downloading", error: null }]], [], "downloading"],
    ["runs, started after the answer came", [], [["download:status", { status: "downloading", error: null }]], "downloading"],
  ])("%s", async (_, before, after, status) => {
    const paused = { ...job("paused"), progress: 0.25, bytes_downloaded: 25, total_bytes: 100 };
    core.handlers.get_download_jobs = () => [paused];
    await registerDownloadListeners();
    let answer: () => void = () => {};
    core.handlers.resume_download = () => new Promise<void>((resolve) => (answer = resolve));
    const resumed = store().resumeDownload(paused.id);
    await vi.waitFor(() => expect(core.calls.at(-1)?.cmd).toBe("resume_download"), SETTLED);
    for (const [event, payload] of before) core.emit(event, { id: paused.id, ...(payload as object) });
    answer();
    await resumed;
    for (const [event, payload] of after) core.emit(event, { id: paused.id, ...(payload as object) });
    // It goes on from its part file: the bytes it holds stay.
    expect(store().downloadJobs[0]).toMatchObject({ status, bytes_downloaded: 25, progress: 0.25 });
    expect(store().refusals).toEqual({});
  });
});

describe("what the page says when the core does not carry out an action", () => {
  it.each([
    ["Resume", "resumeDownload", "resume_download", refused("Job is not paused", "not_allowed", "downloading"), "Not resumed: the download is downloading now"],
    ["Retry", "retryDownload", "retry_download", refused("Job not found", "not_found"), "Not retried: the download is no longer in the queue"],
    ["Pause", "pauseDownload", "pause_download", refused("Failed to update download: disk is full", "io"), "Not paused: Failed to update download: disk is full"],
    ["Cancel", "cancelDownload", "cancel_download", "store locked", "Not cancelled: store locked"],
    // Decided by the kind, never by the words: the core's text without a kind is only worded.
    ["Resume", "resumeDownload", "resume_download", "Job is not paused", "Not resumed: Job is not paused"],
  ] as const)("%s refused: the card says %#", async (_, action, command, error, said) => {
    const listed = job("paused");
    useDownloadStore.setState({ downloadJobs: [listed] });
    core.handlers[command] = () => {
      throw error;
    };
    await store()[action](listed.id);
    expect(store().refusals).toEqual({ [listed.id]: said });
    expect(store().downloadJobs[0].status).toBe("paused");
    expect(consoleError).toHaveBeenCalledWith(expect.stringMatching(/^Failed to \w+ download:$/), coreError(String(error)));
  });

  it("keeps a card's refusal through the core's events and a new list, until the user acts on that download again or dismisses it", async () => {
    const [a, b] = [job("paused"), job("paused")];
    core.handlers.get_download_jobs = () => [a, b];
    await registerDownloadListeners();
    core.handlers.resume_download = ({ jobId }) => {
      if (jobId === a.id) throw refused("Job is not paused", "not_allowed", "downloading");
      if (jobId === b.id) throw refused("Job is not paused", "not_allowed", "pending");
    };
    await store().resumeDownload(a.id);
    await store().resumeDownload(b.id);
    // The start the refusal spoke of arrives after it, the download goes on, the list is read anew.
    core.emit("download:status", { id: a.id, status: "downloading", error: null });
    core.emit("download:progress", { id: a.id, progress: 0.5, bytes_downloaded: 50, total_bytes: 100, status: "downloading" });
    core.handlers.get_download_jobs = () => [{ ...a, status: "downloading" }, b];
    await store().refreshDownloadJobs();
    expect(store().refusals[a.id]).toBe("Not resumed: the download is downloading now");

    // Acting on it again takes it away, whatever that action comes to; so does a dismiss.
    core.handlers.pause_download = () => null;
    await store().pauseDownload(a.id);
    expect(store().refusals[a.id]).toBeUndefined();
    store().setRefusal(b.id, null);
    expect(store().refusals).toEqual({});

    // A download no longer listed takes its refusal along.
    await store().resumeDownload(b.id);
    core.handlers.cancel_download = () => null;
    await store().cancelDownload(b.id);
    expect(store().refusals).toEqual({});
  });

  it("says in the queue's notice which downloads a whole-queue action left, and why, until the next one or a dismiss", async () => {
    const [a, b, c] = [job("paused", "a.mov"), job("paused", "b.mov"), job("paused", "c.mov")];
    useDownloadStore.setState({ downloadJobs: [a, b, c, job("pending", "d.mov")] });
    store().setRefusal(c.id, "Not resumed: the download is pending now");
    core.handlers.resume_download = ({ jobId }) => {
      if (jobId === a.id) throw refused("Job is not paused", "not_allowed", "downloading");
      if (jobId === b.id) throw refused("Job not found", "not_found");
    };
    await store().resumeAllDownloads();
    expect(store().queueNotice).toEqual({
      title: "2 downloads not resumed",
      lines: ["a.mov: downloading now", "b.mov: no longer in the queue"],
    });
    // The one resumed waits; what its card said of an earlier action went with this one.
    expect(store().downloadJobs[2].status).toBe("pending");
    expect(store().refusals).toEqual({});
    expect(consoleError).toHaveBeenCalledWith("Failed to resume download:", a.id, coreError("Job is not paused"));

    await store().clearPendingDownloads(); // not routed by this scripted core: a failure
    expect(store().queueNotice).toEqual({ title: "Pending downloads not cleared", lines: ["Command clear_pending_downloads not found"] });
    core.handlers.clear_pending_downloads = () => null;
    await store().clearPendingDownloads();
    expect(store().queueNotice).toBeNull();
    await store().clearCompletedDownloads();
    expect(store().queueNotice?.title).toBe("Completed downloads not cleared");
    store().dismissQueueNotice();
    expect(store().queueNotice).toBeNull();
  });
});
