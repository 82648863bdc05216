// Pauses, cancels and resumes as the page tells them, against the real core
// behind the test host, the fake VantaClip service (demo@vantaclip.test /
// demo; "Demo Project", parts of 64 KiB) and real ffmpeg whose encodes the
// flows hold through the fake service (gatedEncoder): what the cards and the
// footer say is what the core does. Screenshots at 800x500.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import {
  ENCODE_GATE,
  WORK_GUARD_MS,
  card,
  gatedEncoder,
  launchBrowser,
  mediaFolder,
  openPage,
  recordEvents,
  readableScreenshot,
  startApp,
  startFakeService,
  until,
  waitDropTarget,
  watchCards,
  whyNotRunnable,
} from "../harness.mjs";

const missing = await whyNotRunnable(
  ["vantaclip-test-host", "vantaclip-fake-service"],
  ["add_files_to_queue", "start_processing", "pause_processing", "cancel_job", "pause_job", "resume_job"],
);
const DEMO_PROJECT = "proj-demo";
const SMALL = { width: 800, height: 500 };

const coreJob = async (app, name) => (await app.invoke("get_all_jobs")).find((job) => job.source_path.endsWith(name));
const summary = (page) => page.getByTestId("footer-summary").getAttribute("data-summary");

async function footerReads(page, text) {
  let last;
  await until(`the footer to read "${text}"`, async () => (last = await summary(page)) === text).catch((error) => {
    throw new Error(`${error.message} (it reads "${last}")`);
  });
}

describe("pauses, cancels and resumes", { skip: missing ?? false }, () => {
  let browser;
  let service;
  before(async () => {
    browser = await launchBrowser();
    // Small parts: an upload takes several, and a flow that pauses one holds a part.
    service = await startFakeService(["--chunk-size", "65536"]);
  });
  after(async () => {
    await browser?.close();
    await service?.stop();
  });

  /** Signed in, Demo Project chosen, one job at a time; the dropped files are queued and shown. */
  async function queued(t, { mode = "normal", clips, seconds = 1 }) {
    const helpers = gatedEncoder(t, service);
    const app = await startApp({ endpoint: service.url, helpers });
    t.after(() => app.stop());
    t.after(() => service.clear());
    await app.signIn();
    await app.invoke("save_last_used_project", { projectId: DEMO_PROJECT });
    const settings = await app.invoke("get_settings");
    await app.invoke("save_settings", { settings: { ...settings, max_concurrent_jobs: 1 } });
    const media = mediaFolder(t, { clips, seconds });
    const page = await openPage(browser, app);
    t.after(() => page.context().close());
    await page.setViewportSize(SMALL);
    await page.getByTestId("connection-indicator").getByText("Connected").waitFor();
    if (mode !== "normal") {
      await page.getByTestId("options-panel").getByLabel("Mode", { exact: true }).selectOption(mode);
    }
    await waitDropTarget(page, app, { projectId: DEMO_PROJECT });
    await app.test("drop", { paths: clips.map((name) => media(name)) });
    for (const name of clips) await card(page, name).waitFor();
    return { app, page };
  }

  it("tells that a pause during an encode takes effect when it ends, and that the paused job's upload has not begun", async (t) => {
    const { app, page } = await queued(t, { clips: ["road.mp4", "next.mp4"] });
    await service.hold(ENCODE_GATE);
    await page.getByRole("button", { name: "Start Processing" }).click();
    await until("the encode to be held", async () => (await service.held()) === 1, WORK_GUARD_MS);
    const first = (await app.invoke("get_all_jobs")).find((job) => job.status === "encoding");
    const name = path.basename(first.source_path);
    await card(page, name).and(page.locator("[data-status=encoding]")).waitFor();
    await footerReads(page, "Processing: 1 (1 encoding) | 1 waiting");
    // The proxy queue's entry, selected, with its "1 encoding..." line, reads at AA contrast.
    await page.getByTestId("sidebar-proxy").getByText("1 encoding...").waitFor();
    await readableScreenshot(page, "proxy-queue-encoding");

    await page.getByRole("button", { name: "Pause", exact: true }).click();
    await footerReads(page, "Pausing: takes effect when the encode in progress ends (1 encoding) | 1 waiting");
    assert.equal(await page.getByRole("button", { name: "Start Processing" }).isEnabled(), true, "the pause can be withdrawn");
    await readableScreenshot(page, "footer-pausing-encode");

    // The encode ends; the core stops the job before its upload.
    await service.release();
    await until("the job to wait paused", async () => (await coreJob(app, name)).status === "paused", WORK_GUARD_MS);
    const paused = await coreJob(app, name);
    assert.equal(paused.upload_id, null, "nothing was sent");
    await footerReads(page, "Ready: 1 file (1 proxy) | 1 paused");
    await page.getByTestId("sidebar-uploads").click();
    const pausedCard = card(page, name);
    await pausedCard.and(page.locator("[data-status=paused]")).waitFor();
    assert.equal(await pausedCard.getByTestId("job-upload-note").innerText(), "Encoded, upload not started");
    assert.equal(await pausedCard.getByTestId("job-progress").count(), 0, "no percentage");
    assert.equal(await pausedCard.getByRole("progressbar").count(), 0, "no bar");
    await readableScreenshot(page, "uploads-paused-before-upload");

    // Going on: the paused upload starts from nothing, the other job is encoded and uploaded.
    const seen = await watchCards(page);
    await page.getByRole("button", { name: "Start Processing" }).click();
    await until("both jobs to complete", async () =>
      (await app.invoke("get_all_jobs")).every((job) => job.status === "complete"), WORK_GUARD_MS);
    assert.ok(!(await seen()).includes("paused 100.0%"), "the paused card never showed a finished upload");
    assert.deepEqual(page.pageErrors, []);
  });

  it("says when the core refuses a cancel of a job it has just started, keeps saying it until dismissed, and a cancel it took stops the job for good", async (t) => {
    const { app, page } = await queued(t, { clips: ["picked.mp4", "waiting.mp4"] });
    // The queue picks the first job: its check for a duplicate on the service is held, the card still pending.
    await service.hold({ method: "GET", path: `/api/project/${DEMO_PROJECT}/media` });
    await page.getByRole("button", { name: "Start Processing" }).click();
    await until("the duplicate check to be held", async () => (await service.held()) === 1, WORK_GUARD_MS);
    // Which of the two the queue took is the core's choice: the one whose check is held.
    const asked = (await service.requests()).filter((r) => r.path === `/api/project/${DEMO_PROJECT}/media`);
    assert.equal(asked.length, 1);
    const runningName = asked[0].target.includes("picked") ? "picked.mp4" : "waiting.mp4";
    const waitingName = runningName === "picked.mp4" ? "waiting.mp4" : "picked.mp4";
    assert.equal(await card(page, runningName).getAttribute("data-status"), "pending");

    await card(page, runningName).getByRole("button", { name: "Cancel", exact: true }).click();
    const refusal = card(page, runningName).getByTestId("job-refusal");
    await refusal.waitFor();
    assert.equal(await refusal.innerText(), "Not cancelled: the job is encoding now");
    await readableScreenshot(page, "cancel-refused");

    // The waiting job is cancelled for good.
    await card(page, waitingName).getByRole("button", { name: "Cancel", exact: true }).click();
    await until("the core to cancel it", async () => (await coreJob(app, waitingName)).status === "cancelled");

    // The job's encoding status arrives after the refusal (its encode held): the refusal stays.
    await service.hold(ENCODE_GATE);
    await service.release();
    await card(page, runningName).and(page.locator("[data-status=encoding]")).waitFor({ timeout: WORK_GUARD_MS });
    assert.equal(await refusal.innerText(), "Not cancelled: the job is encoding now");
    await until("the encode to be held", async () => (await service.held()) === 1, WORK_GUARD_MS);
    assert.equal(await refusal.innerText(), "Not cancelled: the job is encoding now");

    // The job moves on to the upload queue and completes; its card there still says what the page said.
    await service.release();
    await until("the started job to complete", async () => (await coreJob(app, runningName)).status === "complete", WORK_GUARD_MS);
    await page.getByTestId("sidebar-uploads").click();
    await card(page, runningName).and(page.locator("[data-status=complete]")).waitFor();
    const kept = card(page, runningName).getByTestId("job-refusal");
    assert.equal(await kept.innerText(), "Not cancelled: the job is encoding now");
    await kept.getByRole("button", { name: "Dismiss" }).click();
    await kept.waitFor({ state: "detached" });
    assert.equal((await coreJob(app, waitingName)).status, "cancelled", "the cancelled job never ran");
    const uploads = (await service.requests()).filter((r) => r.path === "/api/project/media/start-upload");
    assert.equal(uploads.length, 1, "one upload, the started job's");
    assert.deepEqual(page.pageErrors, []);
  });

  it("resumes a paused upload from where it stood, not from 0 %", async (t) => {
    const { app, page } = await queued(t, { mode: "direct_upload", clips: ["long_proxy.mp4"], seconds: 6 });
    await page.getByTestId("sidebar-uploads").click();
    const events = await recordEvents(app);
    t.after(() => events.close());
    // The first part is held, so Pause lands while the upload runs.
    await service.hold({ method: "PUT", path: "/upload/*" });
    await page.getByRole("button", { name: "Start Processing" }).click();
    const upload = card(page, "long_proxy.mp4");
    await upload.getByRole("button", { name: "Pause upload" }).waitFor({ timeout: WORK_GUARD_MS });
    await until("the first part to be held", async () => (await service.held()) === 1, WORK_GUARD_MS);
    await upload.getByRole("button", { name: "Pause upload" }).click();
    await upload.getByRole("button", { name: "Resume upload" }).waitFor();
    await service.release();
    await until("the upload to stop at the pause", () =>
      events.events.some((e) => e.name === "backend-log" && e.payload.message === "Upload paused: long_proxy.mp4"));
    await until("the core to store the pause", async () => (await coreJob(app, "long_proxy.mp4")).status === "paused");
    const stored = (await coreJob(app, "long_proxy.mp4")).upload_progress;
    assert.deepEqual(stored.completed_parts, [1]);
    const parts = Math.ceil(stored.total_bytes / stored.chunk_size);
    assert.ok(parts > 2, `an upload of ${parts} parts`);
    const share = `${((1 / parts) * 100).toFixed(1)}%`;
    await upload.getByTestId("job-progress").getByText(share).waitFor();

    // Resumed with its next part held: the card goes on from the confirmed part.
    const seen = await watchCards(page);
    await service.hold({ method: "PUT", path: "/upload/*" });
    await upload.getByRole("button", { name: "Resume upload" }).click();
    await until("the next part to be held", async () => (await service.held()) === 1, WORK_GUARD_MS);
    await upload.and(page.locator("[data-status=uploading]")).waitFor();
    assert.equal(await upload.getByTestId("job-progress").innerText(), share);
    await service.release();
    await upload.and(page.locator("[data-status=complete]")).waitFor({ timeout: WORK_GUARD_MS });
    const states = await seen();
    assert.ok(!states.includes("uploading 0.0%"), `the resumed upload never read 0.0%: ${states}`);
    assert.deepEqual(page.pageErrors, []);
  });
});
