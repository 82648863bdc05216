import { beforeEach, describe, expect, it } from "vitest";
import { clearSet, footerCounts, footerSummary, footerToggle, queueState } from "../components/QueueFooter";
import type { Job, JobStatusPayload } from "../lib/types";
import { queueJob as job } from "../testing/records";
import { applyJobEvent, inProxyQueue, jobEvents, jobStatusChanges, useJobStore } from "./jobStore";

describe("queue membership", () => {
  it.each<[string, Job, boolean]>([
    ["normal pending", job("pending"), true],
    ["normal encoding", job("encoding"), true],
    ["normal failed before its proxy", job("failed"), true],
    ["normal failed with an empty proxy path", job("failed", "normal", "proxy", { proxy_path: "" }), true],
    ["normal failed during upload", job("failed", "normal", "proxy", { proxy_path: "/c/p.mp4" }), false],
    ["normal uploading", job("uploading"), false],
    ["normal cancelled", job("cancelled"), false],
    ["process only, complete", job("complete", "process_only"), true],
    ["process only, processed", job("processed", "process_only"), true],
    ["direct upload pending", job("pending", "direct_upload"), false],
    ["hi-res in process-only mode", job("pending", "process_only", "hires"), false],
  ])("%s", (_, candidate, proxy) => {
    expect(inProxyQueue(candidate)).toBe(proxy);
  });
});

describe("JobStore", () => {
  beforeEach(() => useJobStore.setState(useJobStore.getInitialState(), true));

  it("applies the job events that overtook the first list on top of it, in order, and later ones at once", () => {
    const store = useJobStore.getState;
    const listed = job("uploading", "normal", "proxy", { progress: 40 });
    const alsoListed = job("pending");
    const createdMeanwhile = job("pending", "normal", "hires");
    // Before the list: a job created, a listed job finishing, the listed one announced again.
    store().applyEvent(() => store().addJobs([createdMeanwhile]));
    store().applyEvent(() => store().updateJob(listed.id, { progress: 90, status: "uploading" }));
    const done = jobStatusChanges({ id: listed.id, status: "complete", error: null, media_id: "m1" });
    store().applyEvent(() => store().updateJob(listed.id, done));
    store().applyEvent(() => store().addJobs([alsoListed]));
    expect(store().jobs).toEqual([]);

    store().takeFirstList([listed, alsoListed]);
    expect(store().jobs.map((j) => j.id)).toEqual([listed.id, alsoListed.id, createdMeanwhile.id]);
    expect(store().jobs[0]).toMatchObject({ status: "complete", media_id: "m1" });

    store().applyEvent(() => store().updateJob(alsoListed.id, { status: "encoding", progress: 5 }));
    expect(store().jobs[1]).toMatchObject({ status: "encoding", progress: 5 });
    // A later call (another start-up step failing) changes nothing.
    store().takeFirstList(null);
    expect(store().jobs).toHaveLength(3);
  });

  it("still applies the held job events when the first list cannot be read", () => {
    const created = job("pending");
    useJobStore.getState().applyEvent(() => useJobStore.getState().addJobs([created]));
    useJobStore.getState().takeFirstList(null);
    expect(useJobStore.getState().jobs).toEqual([created]);
  });

  it("stops processing once nothing is pending, encoding or uploading", () => {
    const a = job("encoding");
    const b = job("pending");
    useJobStore.setState({ jobs: [a, b], isProcessing: true });
    useJobStore.getState().updateJob(a.id, { status: "complete" });
    expect(useJobStore.getState().isProcessing).toBe(true);
    useJobStore.getState().updateJob(b.id, { status: "failed" });
    expect(useJobStore.getState().isProcessing).toBe(false);
  });

  it("ignores updates for jobs it does not hold", () => {
    const a = job("encoding");
    useJobStore.setState({ jobs: [a], isProcessing: true });
    useJobStore.getState().updateJob("unknown", { status: "complete" });
    expect(useJobStore.getState().jobs).toEqual([a]);
    expect(useJobStore.getState().isProcessing).toBe(true);
  });

  it("keeps the proxy size when a status event carries none, clears a null error, and starts the upload at 0 %", () => {
    const a = job("encoding", "normal", "proxy", { proxy_file_size: 512, error_message: "old", progress: 100 });
    useJobStore.setState({ jobs: [a] });
    useJobStore.getState().updateJob(a.id, jobStatusChanges({ id: a.id, status: "uploading", error: null, media_id: null }));
    expect(useJobStore.getState().jobs[0]).toMatchObject({
      status: "uploading",
      proxy_file_size: 512,
      error_message: null,
      progress: 0,
    });
    useJobStore
      .getState()
      .updateJob(a.id, jobStatusChanges({ id: a.id, status: "complete", error: null, media_id: "m1", proxy_file_size: 900 }));
    expect(useJobStore.getState().jobs[0]).toMatchObject({ status: "complete", proxy_file_size: 900, media_id: "m1" });
  });
});

describe("where a job's proxy is", () => {
  const copy = "/media/clip_proxy (2).mp4";
  it.each<[string, Partial<JobStatusPayload>, Partial<Job>]>([
    ["a status event that names the local copy", { status: "complete", local_proxy_path: copy }, { status: "complete", local_proxy_path: copy }],
    ["a process-only job's copy, also its proxy", { status: "processed", proxy_path: copy, local_proxy_path: copy }, { proxy_path: copy, local_proxy_path: copy }],
    ["a pause without either path", { status: "paused" }, { status: "paused", proxy_path: "/cache/clip_1234abcd_proxy.mp4", local_proxy_path: "/media/clip_proxy.mp4" }],
  ])("%s", (_, sent, expected) => {
    const listed = job("uploading", "normal", "proxy", {
      proxy_path: "/cache/clip_1234abcd_proxy.mp4",
      local_proxy_path: "/media/clip_proxy.mp4",
    });
    useJobStore.setState({ ...useJobStore.getInitialState(), heldEvents: null }, true);
    useJobStore.getState().setJobs([listed]);
    applyJobEvent(listed.id, "status", jobStatusChanges({ id: listed.id, status: "uploading", error: null, media_id: null, ...sent }));
    expect(useJobStore.getState().jobs[0]).toMatchObject(expected);
  });
});

describe("a job's upload across pauses", () => {
  const store = useJobStore.getState;
  const shown = (id: string) => {
    const { jobs, uploadShares } = store();
    const job = jobs.find((each) => each.id === id)!;
    return { status: job.status, progress: job.progress, upload: uploadShares[id] };
  };
  const announce = (id: string, status: Job["status"]) =>
    applyJobEvent(id, "status", jobStatusChanges({ id, status, error: null, media_id: null }));

  beforeEach(() => useJobStore.setState({ ...useJobStore.getInitialState(), heldEvents: null }, true));

  it("goes on from where it stood when resumed, never from 0 %", () => {
    const upload = job("pending", "direct_upload");
    store().setJobs([upload]);
    announce(upload.id, "uploading");
    expect(shown(upload.id)).toEqual({ status: "uploading", progress: 0, upload: 0 });
    applyJobEvent(upload.id, "progress", { progress: 50, status: "uploading" });
    announce(upload.id, "paused");
    expect(shown(upload.id)).toEqual({ status: "paused", progress: 50, upload: 50 });
    // Resume: pending, then the core takes the upload up again before its next part is through.
    store().updateJob(upload.id, { status: "pending" });
    announce(upload.id, "uploading");
    expect(shown(upload.id)).toEqual({ status: "uploading", progress: 50, upload: 50 });
    applyJobEvent(upload.id, "progress", { progress: 75, status: "uploading" });
    expect(shown(upload.id)).toEqual({ status: "uploading", progress: 75, upload: 75 });
  });

  it("has not begun for a job paused after its encode, whose upload then starts at 0 %", () => {
    const proxy = job("pending");
    store().setJobs([proxy]);
    announce(proxy.id, "encoding");
    applyJobEvent(proxy.id, "progress", { progress: 100, status: "encoding" });
    announce(proxy.id, "paused");
    expect(shown(proxy.id)).toEqual({ status: "paused", progress: 100, upload: undefined });
    store().updateJob(proxy.id, { status: "pending" });
    announce(proxy.id, "uploading");
    expect(shown(proxy.id)).toEqual({ status: "uploading", progress: 0, upload: 0 });
  });

  it.each([
    { case: "two of four parts", stored: { uploaded_bytes: 200, total_bytes: 400, completed_parts: [1, 2], current_part: 3, chunk_size: 100 }, upload: 50 },
    { case: "a short last part", stored: { uploaded_bytes: 200, total_bytes: 250, completed_parts: [1, 2], current_part: 3, chunk_size: 100 }, upload: 200 / 3 },
    { case: "no part size kept", stored: { uploaded_bytes: 100, total_bytes: 400, completed_parts: [1], current_part: 2 }, upload: 25 },
    { case: "begun, no part confirmed", stored: { uploaded_bytes: 0, total_bytes: 400, completed_parts: [], current_part: 1, chunk_size: 100 }, upload: 0 },
  ])("takes a listed paused upload's confirmed parts: $case", ({ stored, upload }) => {
    const paused = job("paused", "direct_upload", "proxy", { upload_id: "u1", upload_progress: stored });
    store().setJobs([paused]);
    expect(shown(paused.id).upload).toBeCloseTo(upload);
    store().updateJob(paused.id, { status: "pending" });
    announce(paused.id, "uploading");
    expect(shown(paused.id).progress).toBeCloseTo(upload);
  });

  it("starts a retried upload anew: a failed job keeps no share", () => {
    const upload = job("uploading", "direct_upload");
    store().setJobs([upload]);
    applyJobEvent(upload.id, "progress", { progress: 60, status: "uploading" });
    announce(upload.id, "failed");
    expect(shown(upload.id).upload).toBeUndefined();
    store().updateJob(upload.id, { status: "pending", progress: 0, error_message: null });
    announce(upload.id, "uploading");
    expect(shown(upload.id)).toEqual({ status: "uploading", progress: 0, upload: 0 });
  });
});

describe("what the page keeps per job", () => {
  const store = useJobStore.getState;
  beforeEach(() => useJobStore.setState({ ...useJobStore.getInitialState(), heldEvents: null }, true));

  it("keeps a refusal while the job moves on and is listed anew, until it is cleared or the job is gone", () => {
    const [a, b] = [job("pending"), job("pending")];
    store().setJobs([a, b]);
    store().setRefusal(a.id, "Not cancelled: the job is encoding now");
    store().setRefusal(b.id, "Not cancelled: the job is uploading now");
    // The status the refusal spoke of arrives after it, then the job goes on to its upload.
    applyJobEvent(a.id, "status", jobStatusChanges({ id: a.id, status: "encoding", error: null, media_id: null }));
    applyJobEvent(a.id, "progress", { progress: 40, status: "encoding" });
    applyJobEvent(a.id, "status", jobStatusChanges({ id: a.id, status: "uploading", error: null, media_id: null }));
    store().setJobs([{ ...a, status: "uploading" }, b]);
    expect(store().refusals[a.id]).toBe("Not cancelled: the job is encoding now");
    // The user acts on the job again, or dismisses the refusal; a job removed takes its refusal along.
    store().setRefusal(a.id, null);
    expect(store().refusals[a.id]).toBeUndefined();
    store().removeJob(b.id);
    expect(store().refusals).toEqual({});
  });

  it("forgets the event marks of jobs removed or no longer listed", () => {
    const [a, b, c] = [job("pending"), job("pending"), job("pending")];
    store().setJobs([a, b, c]);
    jobEvents.keepOnly([]);
    for (const each of [a, b, c]) applyJobEvent(each.id, "progress", { progress: 1, status: "encoding" });
    expect(jobEvents.size).toBe(3);
    store().removeJob(a.id);
    expect(jobEvents.size).toBe(2);
    store().setJobs([c]);
    expect(jobEvents.size).toBe(1);
  });
});

describe("queue footer", () => {
  const text = (jobs: Job[], processing: boolean, pauseRequested = false) => {
    const counts = footerCounts(jobs);
    const { lead, extras } = footerSummary(counts, queueState(counts, processing, pauseRequested));
    return [lead, ...extras].filter(Boolean).join(" | ");
  };

  it.each<[string, () => Job[], boolean, string]>([
    ["an empty queue", () => [], false, "No files in queue"],
    ["one failed job and nothing else", () => [job("failed")], false, "1 failed"],
    ["only cancelled jobs", () => [job("cancelled"), job("cancelled", "direct_upload")], false, "2 cancelled"],
    [
      "finished jobs of every kind",
      () => [job("complete"), job("processed", "process_only"), job("failed"), job("cancelled")],
      false,
      "1 ready for upload | 1 completed | 1 failed | 1 cancelled",
    ],
    ["one pending proxy", () => [job("pending")], false, "Ready: 1 file (1 proxy)"],
    [
      "ready files of both queues beside finished ones",
      () => [job("pending"), job("pending", "direct_upload"), job("paused", "direct_upload"), job("failed"), job("processed", "process_only")],
      false,
      "Ready: 2 files (1 proxy, 1 upload) | 1 paused | 1 ready for upload | 1 failed",
    ],
    [
      "processing with jobs waiting",
      () => [job("encoding"), job("uploading", "direct_upload", "hires"), job("pending"), job("complete")],
      true,
      "Processing: 2 (1 encoding, 1 uploading) | 1 waiting | 1 completed",
    ],
    ["processing, only encoding", () => [job("encoding")], true, "Processing: 1 (1 encoding)"],
    ["one paused job, counted once", () => [job("paused", "direct_upload"), job("complete")], false, "1 paused | 1 completed"],
  ])("reads right for %s", (_, jobs, processing, expected) => {
    expect(text(jobs(), processing)).toBe(expected);
  });

  it.each<[string, () => Job[], string, { label: string; disabled: boolean }]>([
    [
      "an encode still running",
      () => [job("encoding"), job("pending")],
      "Pausing: takes effect when the encode in progress ends (1 encoding) | 1 waiting",
      { label: "Start Processing", disabled: false },
    ],
    [
      "two encodes still running",
      () => [job("encoding"), job("encoding")],
      "Pausing: takes effect when the encodes in progress end (2 encoding)",
      { label: "Start Processing", disabled: false },
    ],
    [
      "an upload finishing its part",
      () => [job("uploading", "direct_upload")],
      "Pausing: takes effect when the part on its way is uploaded (1 uploading)",
      { label: "Start Processing", disabled: false },
    ],
    [
      "the encode ended, the job paused before its upload",
      () => [job("paused"), job("pending")],
      "Ready: 1 file (1 proxy) | 1 paused",
      { label: "Start Processing", disabled: false },
    ],
    ["nothing left to run", () => [job("complete")], "1 completed", { label: "Start Processing", disabled: true }],
  ])("after Pause with %s: says when the pause takes effect and offers to go on", (_, jobs, expected, toggle) => {
    const counts = footerCounts(jobs());
    const state = queueState(counts, false, true);
    expect(text(jobs(), false, true)).toBe(expected);
    expect(footerToggle(counts, state, false)).toEqual(toggle);
  });

  it("clears only the finished jobs of the queue shown", () => {
    const pending = job("pending");
    const failedNormal = job("failed");
    const completeUpload = job("complete");
    const cancelledHires = job("cancelled", "normal", "hires");
    const processed = job("processed", "process_only");
    const jobs = [pending, failedNormal, completeUpload, cancelledHires, processed];
    expect(clearSet(jobs, "proxy").map((j) => j.id)).toEqual([failedNormal.id]);
    expect(clearSet(jobs, "uploads").map((j) => j.id)).toEqual([failedNormal.id, completeUpload.id, cancelledHires.id]);
    expect(clearSet(jobs, undefined)).toEqual([]);
  });

  /** The footer as the store stands: its text and its toggle. */
  const footer = () => {
    const { jobs, isProcessing, pauseRequested } = useJobStore.getState();
    const counts = footerCounts(jobs);
    const state = queueState(counts, isProcessing, pauseRequested);
    const { lead, extras } = footerSummary(counts, state);
    return { text: [lead, ...extras].filter(Boolean).join(" | "), toggle: footerToggle(counts, state, false) };
  };

  it("shows an upload resumed from its card running, with its Pause, after the others finished", () => {
    const uploads = [job("uploading", "direct_upload"), job("uploading", "direct_upload"), job("uploading", "direct_upload")];
    useJobStore.setState({ heldEvents: null });
    useJobStore.getState().takeFirstList(uploads);
    useJobStore.getState().setProcessing(true);
    const announce = (id: string, status: Job["status"]) =>
      applyJobEvent(id, "status", jobStatusChanges({ id, status, error: null, media_id: status === "complete" ? "m" : null }));
    const [resumed, ...others] = uploads.map((upload) => upload.id);
    announce(resumed, "paused");
    for (const id of others) announce(id, "complete");
    expect(useJobStore.getState().isProcessing).toBe(false);
    const paused = { text: "1 paused | 2 completed", toggle: { label: "Start Processing", disabled: false } };
    expect(footer()).toEqual(paused);

    // Resume: the card shows it pending, the core's loop takes it up again.
    useJobStore.getState().updateJob(resumed, { status: "pending" });
    expect(footer()).toEqual({ text: "Ready: 1 file (1 upload) | 2 completed", toggle: { label: "Start Processing", disabled: false } });
    announce(resumed, "uploading");
    applyJobEvent(resumed, "progress", { progress: 35, status: "uploading" });
    expect(footer()).toEqual({ text: "Processing: 1 (1 uploading) | 2 completed", toggle: { label: "Pause", disabled: false } });
    // Paused from the footer: the core pauses the upload and says so.
    useJobStore.getState().setProcessing(false);
    useJobStore.getState().setPauseRequested(true);
    announce(resumed, "paused");
    expect(footer()).toEqual(paused);
  });
});
