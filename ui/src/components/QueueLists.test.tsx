import { takeRenders } from "../testing/renders";
import { core } from "../testing/scriptedCore";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { DownloadJob, Job } from "../lib/types";
import { applyDownloadEvent, useDownloadStore } from "../stores/downloadStore";
import { applyJobEvent, jobStatusChanges, useJobStore } from "../stores/jobStore";
import { downloadJob, queueJob } from "../testing/records";
import { DownloadQueueView } from "./DownloadsPanel";
import { ProcessingQueueView } from "./ProcessingQueueView";
import { QueueFooter } from "./QueueFooter";
import { Sidebar } from "./Sidebar";

(globalThis as Record<string, unknown>).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let container: HTMLDivElement;

beforeEach(() => {
  core.reset({ get_projects: () => ({ projects: [], from_cache: false }), get_download_jobs: () => [] });
  container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

/** The renders of the lists' own components since the last call (the cards' icons and buttons left out). */
function listRenders(): Record<string, number> {
  const own = ["Sidebar", "ProcessingQueueView", "QueueFooter", "WindowedBlocks", "JobBlock", "StoredJobCard", "JobCard"];
  const downloads = ["DownloadQueueView", "DownloadBlock", "StoredDownloadCard", "DownloadCard"];
  return Object.fromEntries(Object.entries(takeRenders()).filter(([name]) => own.includes(name) || downloads.includes(name)));
}

const cards = (testId: string) => [...container.querySelectorAll<HTMLElement>(`[data-testid=${testId}]`)];

describe("the proxy queue with 2,000 jobs", () => {
  let jobs: Job[];
  beforeEach(async () => {
    // One encoding, so its progress events change nothing but its progress.
    jobs = [queueJob("encoding", "process_only"), ...Array.from({ length: 1999 }, () => queueJob("pending", "process_only"))];
    useJobStore.setState({ jobs, isProcessing: true, heldEvents: null });
    await act(async () =>
      root.render(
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
    expect(container.querySelector("[data-testid=job-list]")?.getAttribute("role")).toBe("list");
    expect(container.querySelector("[data-testid=footer-summary]")?.getAttribute("data-summary")).toBe(
      "Processing: 1 (1 encoding) | 1999 waiting",
    );
  });

  it("draws one card again for a progress event of a job in view, none for one out of view", () => {
    takeRenders();
    act(() => applyJobEvent(jobs[0].id, "progress", { progress: 42.5, status: "encoding" }));
    expect(listRenders()).toEqual({ StoredJobCard: 1, JobCard: 1 });
    expect(cards("job-card")[0].querySelector("[data-testid=job-progress]")?.textContent).toBe("42.5%");

    act(() => applyJobEvent(jobs[1999].id, "progress", { progress: 3, status: "encoding" }));
    // Its status changed (pending to encoding): the counts and chips follow, no card is drawn.
    expect(listRenders()).toEqual({ Sidebar: 1, ProcessingQueueView: 1, QueueFooter: 1, WindowedBlocks: 1 });
    act(() => applyJobEvent(jobs[1999].id, "progress", { progress: 4, status: "encoding" }));
    expect(listRenders()).toEqual({});
  });

  it("draws the changed card, the counts and the chips for a status event, and no other card", () => {
    takeRenders();
    act(() => applyJobEvent(jobs[2].id, "status", jobStatusChanges({ id: jobs[2].id, status: "failed", error: "bad file", media_id: null })));
    expect(listRenders()).toEqual({
      ProcessingQueueView: 1,
      QueueFooter: 1,
      WindowedBlocks: 1,
      StoredJobCard: 1,
      JobCard: 1,
    });
    expect(cards("job-card")[2].dataset.status).toBe("failed");
  });
});

describe("the download queue with 1,000 downloads", () => {
  it("draws the cards in view, and a download's progress draws its card alone", async () => {
    const downloads: DownloadJob[] = [downloadJob("downloading"), ...Array.from({ length: 999 }, () => downloadJob("pending"))];
    useDownloadStore.setState({ downloadJobs: downloads });
    await act(async () => root.render(<DownloadQueueView />));
    const shown = cards("download-card");
    expect(shown.length).toBeGreaterThan(0);
    expect(shown.length).toBeLessThanOrEqual(40);
    expect(shown[0].getAttribute("aria-setsize")).toBe("1000");

    takeRenders();
    act(() => applyDownloadEvent(downloads[0].id, "progress", { progress: 0.5, bytes_downloaded: 512, total_bytes: 1024, status: "downloading" }));
    expect(listRenders()).toEqual({ StoredDownloadCard: 1, DownloadCard: 1 });
    expect(cards("download-card")[0].querySelector("[data-testid=download-size]")?.textContent).toBe("512 B / 1 KB");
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
      root.render(
        <>
          <ProcessingQueueView selectedQueue="uploads" />
          <QueueFooter selectedQueue="uploads" onOpenHelp={() => {}} />
        </>,
      ),
    );
    let answer: () => void = () => {};
    core.handlers.resume_job = () => new Promise<void>((resolve) => (answer = resolve));
    const button = container.querySelector<HTMLButtonElement>(`[data-job-id="${resumed.id}"] [aria-label="Resume upload"]`);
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
    expect(container.querySelector("[data-testid=footer-summary]")?.getAttribute("data-summary")).toBe(
      "Processing: 1 (1 uploading) | 2 completed",
    );
    const toggle = [...container.querySelectorAll("footer button")].find((b) => b.textContent === "Pause");
    expect((toggle as HTMLButtonElement | undefined)?.disabled).toBe(false);
  });
});
