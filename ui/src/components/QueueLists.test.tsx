import { core } from "../testing/scriptedCore";
import { CommandError } from "../lib/bridge";
import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { DownloadJob, Job } from "../lib/types";
import { applyDownloadEvent, downloadStatusChanges, useDownloadStore } from "../stores/downloadStore";
import { applyJobEvent, jobStatusChanges, useJobStore } from "../stores/jobStore";
import { watchChanges } from "../testing/changes";
import { drawingArea } from "../testing/drawingArea";
import { downloadJob, queueJob } from "../testing/records";
import { DownloadQueueView } from "./DownloadsPanel";
import { ProcessingQueueView } from "./ProcessingQueueView";
import { QueueFooter } from "./QueueFooter";
import { Sidebar } from "./Sidebar";

beforeEach(() => {
  core.reset({ get_projects: () => ({ projects: [], from_cache: false }), get_download_jobs: () => [] });
});
const view = drawingArea();

const cards = (testId: string) => [...view.container.querySelectorAll<HTMLElement>(`[data-testid=${testId}]`)];

describe("the proxy queue with 2,000 jobs", () => {
  let jobs: Job[];
  beforeEach(async () => {
    // One encoding, so its progress events change nothing but its progress.
    jobs = [queueJob("encoding", "process_only"), ...Array.from({ length: 1999 }, () => queueJob("pending", "process_only"))];
    useJobStore.setState({ jobs, isProcessing: true, heldEvents: null });
    await act(async () =>
      view.root.render(
        <>
          <Sidebar activeView="proxy" onSelectView={() => {}} showDebugLogs={false} />
          <ProcessingQueueView selectedQueue="proxy" />
          <QueueFooter selectedQueue="proxy" onOpenHelp={() => {}} />
        </>,
      ),
    );
  });

  it("draws only the cards in and near the view, each telling its place in the whole list", () => {
    const shown = cards("job-card");
    expect(shown.length).toBeGreaterThan(0);
    expect(shown.length).toBeLessThanOrEqual(30);
    expect(shown.map((card) => card.dataset.jobId)).toEqual(jobs.slice(0, shown.length).map((job) => job.id));
    expect(shown[3].getAttribute("aria-posinset")).toBe("4");
    expect(shown[3].getAttribute("aria-setsize")).toBe("2000");
    expect(view.container.querySelector("[data-testid=job-list]")?.getAttribute("role")).toBe("list");
    expect(view.container.querySelector("[data-testid=footer-summary]")?.getAttribute("data-summary")).toBe(
      "Processing: 1 (1 encoding) | 1999 waiting",
    );
  });

  it("changes one card for a progress event of a job in view, nothing for one out of view", () => {
    const changes = watchChanges(view.container);
    act(() => applyJobEvent(jobs[0].id, "progress", { progress: 42.5, status: "encoding" }));
    expect(changes.take()).toEqual([`card ${jobs[0].id}`]);
    expect(cards("job-card")[0].querySelector("[data-testid=job-progress]")?.textContent).toBe("42.5%");

    act(() => applyJobEvent(jobs[1999].id, "progress", { progress: 3, status: "encoding" }));
    // Its status changed (pending to encoding): the counts and chips follow, no card in view.
    const counted = changes.take();
    expect(counted.filter((part) => part.startsWith("card "))).toEqual([]);
    expect(counted).toContain("footer-summary");
    act(() => applyJobEvent(jobs[1999].id, "progress", { progress: 4, status: "encoding" }));
    expect(changes.take()).toEqual([]);
    changes.stop();
  });

  it("changes the card, the counts and the chips for a status event, and no other card", () => {
    const changes = watchChanges(view.container);
    act(() => applyJobEvent(jobs[2].id, "status", jobStatusChanges({ id: jobs[2].id, status: "failed", error: "bad file", media_id: null })));
    const changed = changes.take();
    expect(changed.filter((part) => part.startsWith("card "))).toEqual([`card ${jobs[2].id}`]);
    expect(changed).toContain("footer-summary");
    expect(cards("job-card")[2].dataset.status).toBe("failed");
    expect(view.container.querySelector("[role=toolbar]")?.textContent).toContain("Failed (1)");
    changes.stop();
  });
});

describe("the download queue with 1,000 downloads", () => {
  it("draws the cards in view, and a download's progress changes its card alone", async () => {
    const downloads: DownloadJob[] = [downloadJob("downloading"), ...Array.from({ length: 999 }, () => downloadJob("pending"))];
    useDownloadStore.setState({ downloadJobs: downloads });
    await act(async () => view.root.render(<DownloadQueueView />));
    const shown = cards("download-card");
    expect(shown.length).toBeGreaterThan(0);
    expect(shown.length).toBeLessThanOrEqual(40);
    expect(shown[0].getAttribute("aria-setsize")).toBe("1000");

    const changes = watchChanges(view.container);
    act(() => applyDownloadEvent(downloads[0].id, "progress", { progress: 0.5, bytes_downloaded: 512, total_bytes: 1024, status: "downloading" }));
    expect(changes.take()).toEqual([`card ${downloads[0].id}`]);
    changes.stop();
    expect(cards("download-card")[0].querySelector("[data-testid=download-size]")?.textContent).toBe("512 B / 1 KB");
  });
});

describe("a download's card", () => {
  it.each([
    { case: "saved under its own name", status: "completed" as const, destination: "/dl/clip.mov", line: null },
    { case: "saved under the next free name", status: "completed" as const, destination: "/dl/clip (2).mov", line: "Saved as clip (2).mov" },
    { case: "queued under the next free name", status: "downloading" as const, destination: "/dl/clip (2).mov", line: "Saving as clip (2).mov" },
    { case: "failed", status: "failed" as const, destination: "/dl/clip (2).mov", line: null },
  ])("$case: names the file that is in the folder", async ({ status, destination, line }) => {
    useDownloadStore.setState({ downloadJobs: [{ ...downloadJob(status, "clip.mov"), destination_path: destination }] });
    await act(async () => view.root.render(<DownloadQueueView />));
    const saved = view.container.querySelector("[data-testid=download-saved-as]");
    expect(saved?.textContent ?? null).toBe(line);
    if (line) expect(saved?.getAttribute("title")).toBe(destination);
  });

  it("takes the name the core saved the file under when it ends", async () => {
    const listed = downloadJob("downloading", "clip.mov");
    useDownloadStore.setState({ downloadJobs: [listed] });
    await act(async () => view.root.render(<DownloadQueueView />));
    const payload = { id: listed.id, status: "completed" as const, error: null, destination_path: "/tmp/clip (2).mov" };
    act(() => applyDownloadEvent(listed.id, "status", downloadStatusChanges(payload)));
    expect(view.container.querySelector("[data-testid=download-saved-as]")?.textContent).toBe("Saved as clip (2).mov");
  });
});

describe("Resume on an upload's card", () => {
  it.each([
    ["the answer comes first", false],
    ["the core's events come first", true],
  ])("shows it uploading and the footer running, with its Pause, when %s", async (_, eventsFirst) => {
    const resumed = queueJob("paused", "direct_upload", "proxy", { progress: 5 });
    useJobStore.setState({ heldEvents: null, isProcessing: false });
    useJobStore.getState().setJobs([resumed, queueJob("complete", "direct_upload"), queueJob("complete", "direct_upload")]);
    await act(async () =>
      view.root.render(
        <>
          <ProcessingQueueView selectedQueue="uploads" />
          <QueueFooter selectedQueue="uploads" onOpenHelp={() => {}} />
        </>,
      ),
    );
    let answer: () => void = () => {};
    core.handlers.resume_job = () => new Promise<void>((resolve) => (answer = resolve));
    const button = view.container.querySelector<HTMLButtonElement>(`[data-job-id="${resumed.id}"] [aria-label="Resume upload"]`);
    act(() => button?.click());
    expect(core.calls.at(-1)).toEqual({ cmd: "resume_job", args: { jobId: resumed.id } });

    // The core's loop takes the job up again: its status, then its first confirmed part.
    const taken = () => {
      applyJobEvent(resumed.id, "status", jobStatusChanges({ id: resumed.id, status: "uploading", error: null, media_id: null }));
      applyJobEvent(resumed.id, "progress", { progress: 35, status: "uploading" });
    };
    const answered = () => act(async () => answer());
    if (eventsFirst) {
      act(taken);
      await answered();
    } else {
      await answered();
      expect(cards("job-card")[0].dataset.status).toBe("pending");
      act(taken);
    }
    expect(cards("job-card")[0].dataset.status).toBe("uploading");
    expect(cards("job-card")[0].querySelector("[data-testid=job-progress]")?.textContent).toBe("35.0%");
    expect(view.container.querySelector("[data-testid=footer-summary]")?.getAttribute("data-summary")).toBe(
      "Processing: 1 (1 uploading) | 2 completed",
    );
    const toggle = [...view.container.querySelectorAll("footer button")].find((b) => b.textContent === "Pause");
    expect((toggle as HTMLButtonElement | undefined)?.disabled).toBe(false);
  });
});

describe("what a card says of its job", () => {
  async function show(jobs: Job[], queue: "proxy" | "uploads") {
    useJobStore.setState({ heldEvents: null, isProcessing: false, uploadShares: {}, refusals: {} });
    useJobStore.getState().setJobs(jobs);
    await act(async () => view.root.render(<ProcessingQueueView selectedQueue={queue} />));
  }
  const card = (id: string) => view.container.querySelector<HTMLElement>(`[data-job-id="${id}"]`)!;
  const text = (id: string, testId: string) => card(id).querySelector(`[data-testid=${testId}]`)?.textContent ?? null;

  it("a cancel the core refused, by the refusal's kind, while the job goes on and wherever it is listed, until dismissed", async () => {
    const picked = queueJob("pending");
    await show([picked, queueJob("pending")], "proxy");
    core.handlers.cancel_job = () => {
      throw new CommandError("Cannot cancel job in status Encoding", "not_allowed", "encoding");
    };
    const cancel = () => act(async () => card(picked.id).querySelector<HTMLButtonElement>("[aria-label=Cancel]")!.click());
    await cancel();
    expect(text(picked.id, "job-refusal")).toBe("Not cancelled: the job is encoding now");
    expect(card(picked.id).dataset.status).toBe("pending");
    // The status the refusal spoke of arrives after it: the refusal stays.
    act(() => applyJobEvent(picked.id, "status", jobStatusChanges({ id: picked.id, status: "encoding", error: null, media_id: null })));
    expect(card(picked.id).dataset.status).toBe("encoding");
    expect(text(picked.id, "job-refusal")).toBe("Not cancelled: the job is encoding now");
    // The job goes on to its upload, listed under uploads: the refusal is still on its card.
    act(() => applyJobEvent(picked.id, "status", jobStatusChanges({ id: picked.id, status: "uploading", error: null, media_id: null })));
    await act(async () => view.root.render(<ProcessingQueueView selectedQueue="uploads" />));
    expect(text(picked.id, "job-refusal")).toBe("Not cancelled: the job is encoding now");
    // Dismissed, it goes.
    await act(async () => card(picked.id).querySelector<HTMLButtonElement>("[data-testid=job-refusal] [aria-label=Dismiss]")!.click());
    expect(text(picked.id, "job-refusal")).toBeNull();
  });

  it("a refusal goes when the user acts on the job again", async () => {
    const failed = queueJob("failed", "normal", "proxy", { proxy_path: null });
    await show([failed], "proxy");
    let refuse = true;
    core.handlers.retry_job = () => {
      if (refuse) throw new CommandError("Job not found: x", "not_found");
      return null;
    };
    const retry = () => act(async () => card(failed.id).querySelector<HTMLButtonElement>("[aria-label=Retry]")!.click());
    await retry();
    expect(text(failed.id, "job-refusal")).toBe("Not retried: the job is no longer in the queue");
    refuse = false;
    await retry();
    expect(text(failed.id, "job-refusal")).toBeNull();
  });

  it.each([
    { case: "a proxy paused after its encode", job: queueJob("paused", "normal", "proxy", { progress: 100, proxy_path: "/c/p.mp4" }), note: "Encoded, upload not started" },
    { case: "a direct upload paused before its upload", job: queueJob("paused", "direct_upload", "proxy", { progress: 0 }), note: "Upload not started" },
  ])("$case: that its upload has not begun, with no progress", async ({ job, note }) => {
    await show([job], "uploads");
    expect(text(job.id, "job-upload-note")).toBe(note);
    expect(text(job.id, "job-progress")).toBeNull();
    expect(card(job.id).querySelector("[role=progressbar]")).toBeNull();
  });

  it.each([
    {
      case: "a process-only job's proxy beside its source",
      job: queueJob("processed", "process_only", "proxy", { proxy_path: "/media/clip_proxy (2).mp4", local_proxy_path: "/media/clip_proxy (2).mp4" }),
      queue: "proxy" as const,
      line: "Proxy: /media/clip_proxy (2).mp4",
    },
    {
      case: "a process-only job's proxy left in the cache",
      job: queueJob("processed", "process_only", "proxy", { proxy_path: "/cache/clip_1234abcd_proxy.mp4" }),
      queue: "proxy" as const,
      line: "Proxy: /cache/clip_1234abcd_proxy.mp4",
    },
    {
      case: "an uploaded job's local copy",
      job: queueJob("complete", "normal", "proxy", { proxy_path: "/cache/clip_1234abcd_proxy.mp4", local_proxy_path: "/copies/clip_proxy.mp4" }),
      queue: "uploads" as const,
      line: "Local copy: /copies/clip_proxy.mp4",
    },
    {
      case: "an uploaded job without a local copy",
      job: queueJob("complete", "normal", "proxy", { proxy_path: "/cache/clip_1234abcd_proxy.mp4" }),
      queue: "uploads" as const,
      line: null,
    },
  ])("$case: where its proxy is", async ({ job, queue, line }) => {
    await show([job], queue);
    expect(text(job.id, "job-proxy-path")).toBe(line);
  });

  it("the local copy a status event names, kept when a later event names none", async () => {
    const uploading = queueJob("uploading", "normal", "proxy", { proxy_path: "/cache/clip_1234abcd_proxy.mp4" });
    await show([uploading], "uploads");
    const copy = "/copies/clip_proxy (3).mp4";
    const done = { id: uploading.id, status: "complete" as const, error: null, media_id: "m1" };
    act(() => applyJobEvent(uploading.id, "status", jobStatusChanges({ ...done, local_proxy_path: copy })));
    expect(text(uploading.id, "job-proxy-path")).toBe(`Local copy: ${copy}`);
    act(() => applyJobEvent(uploading.id, "status", jobStatusChanges(done)));
    expect(text(uploading.id, "job-proxy-path")).toBe(`Local copy: ${copy}`);
  });

  it("a resumed upload's progress from where it stood, not from 0 %", async () => {
    const stored = { uploaded_bytes: 200, total_bytes: 400, completed_parts: [1, 2], current_part: 3, chunk_size: 100 };
    const paused = queueJob("paused", "direct_upload", "proxy", { upload_id: "u1", upload_progress: stored });
    await show([paused], "uploads");
    expect(text(paused.id, "job-progress")).toBe("50.0%");
    core.handlers.resume_job = () => null;
    await act(async () => card(paused.id).querySelector<HTMLButtonElement>('[aria-label="Resume upload"]')!.click());
    act(() => applyJobEvent(paused.id, "status", jobStatusChanges({ id: paused.id, status: "uploading", error: null, media_id: null })));
    expect(card(paused.id).dataset.status).toBe("uploading");
    expect(text(paused.id, "job-progress")).toBe("50.0%");
  });
});

describe("what the download queue says when the core does not carry out an action", () => {
  const card = (id: string) => view.container.querySelector<HTMLElement>(`[data-testid=download-card][data-job-id="${id}"]`)!;
  const press = (scope: Element, label: string) =>
    act(async () => scope.querySelector<HTMLButtonElement>(`[aria-label="${label}"]`)!.click());
  const refusal = (id: string) => card(id).querySelector("[data-testid=download-refusal]")?.textContent ?? null;

  it("a Resume refused for the download's status, on its card through the core's events, until dismissed; Resume All's in the notice", async () => {
    const [first, second] = [downloadJob("paused", "first.mov"), downloadJob("paused", "second.mov")];
    useDownloadStore.setState({ ...useDownloadStore.getInitialState(), downloadJobs: [first, second] });
    await act(async () => view.root.render(<DownloadQueueView />));
    core.handlers.resume_download = ({ jobId }) => {
      if (jobId === first.id) throw new CommandError("Job is not paused", "not_allowed", "downloading");
    };
    await press(card(first.id), "Resume");
    expect(refusal(first.id)).toBe("Not resumed: the download is downloading now");
    // Accepted, the other waits for a place in the queue.
    await press(card(second.id), "Resume");
    expect(card(second.id).dataset.status).toBe("pending");
    expect(refusal(second.id)).toBeNull();
    // The start the refusal spoke of arrives after it: the refusal stays.
    act(() => applyDownloadEvent(first.id, "status", downloadStatusChanges({ id: first.id, status: "downloading", error: null })));
    expect(card(first.id).dataset.status).toBe("downloading");
    expect(refusal(first.id)).toBe("Not resumed: the download is downloading now");
    await press(card(first.id).querySelector("[data-testid=download-refusal]")!, "Dismiss");
    expect(refusal(first.id)).toBeNull();

    // Resume All, which the core refuses for the one it started meanwhile (its event not here yet).
    act(() => applyDownloadEvent(second.id, "status", downloadStatusChanges({ id: second.id, status: "paused", error: null })));
    core.handlers.resume_download = () => {
      throw new CommandError("Job is not paused", "not_allowed", "downloading");
    };
    const resumeAll = [...view.container.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === "Resume All")!;
    await act(async () => resumeAll.click());
    const notice = view.container.querySelector("[data-testid=download-notice]");
    expect(notice?.textContent).toBe("1 download not resumedsecond.mov: downloading now");
    await press(notice!, "Dismiss");
    expect(view.container.querySelector("[data-testid=download-notice]")).toBeNull();
  });
});

describe("a status filter chip", () => {
  it("keeps the focus while its count changes", async () => {
    const jobs = [
      queueJob("paused", "direct_upload"),
      queueJob("paused", "direct_upload"),
      queueJob("paused", "direct_upload"),
      queueJob("uploading", "direct_upload"),
    ];
    useJobStore.setState({ heldEvents: null, isProcessing: false, refusals: {} });
    useJobStore.getState().setJobs(jobs);
    await act(async () => view.root.render(<ProcessingQueueView selectedQueue="uploads" />));
    const chip = (label: string) => [...view.container.querySelectorAll<HTMLButtonElement>("[role=toolbar] button")].find((b) => b.textContent === label);
    const paused = chip("Paused (3)")!;
    await act(async () => paused.focus());
    await act(async () => paused.click());
    expect(paused.getAttribute("aria-pressed")).toBe("true");

    // Another job's status changes, then one of those the chip counts: the same chip, focused, counts anew.
    act(() => applyJobEvent(jobs[3].id, "status", jobStatusChanges({ id: jobs[3].id, status: "paused", error: null, media_id: null })));
    expect(paused.textContent).toBe("Paused (4)");
    act(() => applyJobEvent(jobs[0].id, "status", jobStatusChanges({ id: jobs[0].id, status: "uploading", error: null, media_id: null })));
    expect(paused.textContent).toBe("Paused (3)");
    expect(document.activeElement).toBe(paused);
    expect(paused.getAttribute("aria-pressed")).toBe("true");
  });
});

describe("Upload to Project", () => {
  it("leaves the focus waiting on the list the jobs were sent out of", async () => {
    const [sent, kept] = [queueJob("processed", "process_only"), queueJob("processed", "process_only")];
    core.handlers.is_signed_in = () => true;
    core.handlers.get_projects = () => ({ projects: [{ id: "p1", name: "Launch" }], from_cache: false });
    core.handlers.upload_processed_jobs_with_settings = () => null;
    useJobStore.setState({ heldEvents: null, isProcessing: false, refusals: {} });
    useJobStore.getState().setJobs([sent, kept]);
    await act(async () => view.root.render(<ProcessingQueueView selectedQueue="proxy" />));
    const button = (name: string) => [...view.container.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === name)!;
    await act(async () => view.container.querySelector<HTMLInputElement>(`[data-job-id="${sent.id}"] input[type=checkbox]`)!.click());
    await act(async () => button("Add to upload queue").focus());
    await act(async () => button("Add to upload queue").click());
    const project = await vi.waitFor(() => view.container.querySelector<HTMLSelectElement>("[role=dialog] select[aria-label=Project]")!, { timeout: 20_000 });
    await act(async () => {
      project.value = "p1";
      project.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await act(async () => button("Upload to Project").click());

    expect(view.container.querySelector("[role=dialog]")).toBeNull();
    expect(cards("job-card").map((card) => card.dataset.jobId)).toEqual([kept.id]);
    expect(document.activeElement).toBe(view.container.querySelector("[data-testid=job-list]"));
  });
});
