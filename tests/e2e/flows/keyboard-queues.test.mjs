// The queues from the keyboard alone, against the real core behind the test
// host and the fake VantaClip service (demo@vantaclip.test / demo; "Demo
// Project" with four extra 512 KiB clips): a download card says what the
// core holds and why the core did not do what was asked of it; Tab reaches
// every card of a long list on every pass; a filter chip keeps the focus;
// Upload Processed says why it has no project list, and after sending jobs
// the focus waits on the list they left. Encodes run real ffmpeg.
// Transfers are held part-way by the fake service, and the core's events on
// their way to the page by the test host, until the flow releases them.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import {
  ENCODE_GATE,
  WORK_GUARD_MS,
  gatedEncoder,
  launchBrowser,
  mediaFolder,
  openPage,
  readableScreenshot,
  startApp,
  startFakeService,
  until,
  whyNotRunnable,
} from "../harness.mjs";
import { focused, focusIs, press, tabTo } from "../keys.mjs";

const missing = await whyNotRunnable(
  ["vantaclip-test-host", "vantaclip-fake-service"],
  [
    "get_project_media",
    "queue_downloads",
    "start_downloads",
    "pause_download",
    "resume_download",
    "get_download_jobs",
    "add_files_to_queue",
    "start_processing",
    "upload_processed_jobs_with_settings",
  ],
);
// Where a held body stops: what a transfer held part-way has received.
const HELD_BYTES = 64 * 1024;

describe("download cards from the keyboard", { skip: missing ?? false }, () => {
  let browser;
  let service;
  before(async () => {
    browser = await launchBrowser();
    service = await startFakeService(["--extra-media", "4"]);
  });
  after(async () => {
    await browser?.close();
    await service?.stop();
  });

  /** A signed-in page whose media browser has queued the project's files `names` (all by default) into a fresh folder. */
  async function downloading(t, { names, held }) {
    const app = await startApp({ endpoint: service.url });
    t.after(() => app.stop());
    t.after(() => service.clear());
    await app.signIn();
    const page = await openPage(browser, app);
    t.after(() => page.context().close());
    const folder = mkdtempSync(path.join(tmpdir(), "vantaclip-downloads-"));
    t.after(() => rmSync(folder, { recursive: true, force: true }));
    await page.getByTestId("connection-indicator").getByText("Connected").waitFor();

    await tabTo(page, "sidebar-media-browser");
    await page.keyboard.press("Enter");
    await page.getByTestId("media-grid").waitFor();
    names ??= await page.$$eval("[data-testid=media-card]", (all) => all.map((card) => card.getAttribute("aria-label")));
    for (const name of names) {
      await tabTo(page, `checkbox ${name}`);
      await page.keyboard.press("Space");
    }
    // The first `held` transfers stop part-way until released.
    await service.holdBody({ path: "/files/*", after: HELD_BYTES, times: held });
    await app.test("dialog", { answer: folder });
    await press(page, "button Download");
    await until("the downloads to be queued", async () => (await app.invoke("get_download_jobs")).length === names.length);
    await tabTo(page, "sidebar-downloads", { back: true });
    await page.keyboard.press("Enter");
    await page.getByRole("list", { name: "Downloads" }).waitFor();
    return { app, page };
  }

  const cardStatuses = (page) =>
    page.$$eval("[data-testid=download-card]", (all) => all.map((card) => [card.dataset.filename, card.dataset.status]));
  const card = (page, name) => page.locator(`[data-testid=download-card][data-filename="${name}"]`);
  const coreStatus = async (app, name) => (await app.invoke("get_download_jobs")).find((job) => job.filename === name)?.status;

  it("shows a download resumed while three others run as waiting, at once, as the core holds it", async (t) => {
    // Three run held; the fourth, started in the place of the one paused, is held too.
    const { app, page } = await downloading(t, { held: 4 });
    await until("three running, three waiting", async () => {
      const statuses = (await cardStatuses(page)).map(([, status]) => status);
      return statuses.filter((s) => s === "downloading").length === 3 && statuses.filter((s) => s === "pending").length === 3;
    });
    const [name] = (await cardStatuses(page)).find(([, status]) => status === "downloading");

    // Pause it: Resume takes the place of Pause; a waiting download takes its place in the queue.
    await press(page, `${name} button Pause`);
    await focusIs(page, `${name} button Resume`);
    await until("another download to run in its place", async () => {
      const statuses = await cardStatuses(page);
      return (
        statuses.find(([each]) => each === name)[1] === "paused" &&
        statuses.filter(([, status]) => status === "downloading").length === 3
      );
    });

    // Resume: the queue is full, so the core stores it waiting and starts nothing.
    await page.keyboard.press("Enter");
    await card(page, name).and(page.locator("[data-status=pending]")).waitFor();
    assert.equal(await coreStatus(app, name), "pending");
    assert.equal(await card(page, name).getByRole("button", { name: "Resume" }).count(), 0, "no second Resume is offered");
    await focusIs(page, `${name} button Cancel`);
    assert.equal(await card(page, name).getByTestId("download-refusal").count(), 0);

    // Once released, every download ends, the resumed one from its part file.
    await service.release();
    await until("every download to complete", async () => (await cardStatuses(page)).every(([, status]) => status === "completed"), 90_000);
    assert.deepEqual(page.pageErrors, []);
  });

  it("says on the card why the core refused a Resume while its status events were on their way, until dismissed", async (t) => {
    // 512 KiB: held part-way again once resumed from its part file.
    const { app, page } = await downloading(t, { names: ["clip-01.mov"], held: 2 });
    const [[name]] = await cardStatuses(page);
    await card(page, name).and(page.locator("[data-status=downloading]")).waitFor();
    await press(page, `${name} button Pause`);
    await card(page, name).and(page.locator("[data-status=paused]")).waitFor();
    await focusIs(page, `${name} button Resume`);

    // The core starts it again (its transfer held), and tells the page only once the events go on.
    await app.test("hold-events", {});
    const [job] = await app.invoke("get_download_jobs");
    await app.invoke("resume_download", { jobId: job.id });
    await until("the core to run it", async () => (await coreStatus(app, name)) === "downloading");

    // The card still offers Resume: the core refuses it, and the card says why, by the refusal's kind.
    await page.keyboard.press("Enter");
    const refusal = card(page, name).getByTestId("download-refusal");
    await refusal.waitFor();
    assert.equal(await refusal.innerText(), "Not resumed: the download is downloading now");
    assert.equal(await card(page, name).getAttribute("data-status"), "paused");
    await readableScreenshot(page, "download-resume-refused");

    // The events arrive: the card follows the core, and the refusal stays.
    await app.test("release-events", {});
    await card(page, name).and(page.locator("[data-status=downloading]")).waitFor();
    assert.equal(await refusal.innerText(), "Not resumed: the download is downloading now");
    // The nearest control on the card takes the focus from the Resume that went: the refusal's Dismiss.
    await focusIs(page, `${name} button Dismiss`);
    await page.keyboard.press("Enter");
    await refusal.waitFor({ state: "detached" });
    await focusIs(page, `${name} button Pause`);

    await service.release();
    await card(page, name).and(page.locator("[data-status=completed]")).waitFor({ timeout: 90_000 });
    assert.deepEqual(page.pageErrors, []);
  });
});

describe("the proxy queue from the keyboard", { skip: missing ?? false }, () => {
  let browser;
  let service;
  before(async () => {
    browser = await launchBrowser();
    service = await startFakeService();
  });
  after(async () => {
    await browser?.close();
    await service?.stop();
  });

  /** Proxy-only jobs of real clips queued in the core, and the page on the proxy queue; encodes are held at will. */
  async function processOnly(t, clips, { signedIn = false, projectsFail = false } = {}) {
    const helpers = gatedEncoder(t, service);
    t.after(() => service.clear());
    // The service refuses the project list from the start: nothing is cached to fall back on.
    if (projectsFail) await service.reply({ method: "GET", path: "/api/project", status: 500, times: -1 });
    const app = await startApp({ endpoint: service.url, helpers });
    t.after(() => app.stop());
    if (signedIn) await app.signIn();
    const settings = await app.invoke("get_settings");
    await app.invoke("save_settings", { settings: { ...settings, max_concurrent_jobs: 1 } });
    const media = mediaFolder(t, { clips });
    await app.invoke("add_files_to_queue", { paths: clips.map(media), projectId: "", processingMode: "process_only", processWithAzure: false });
    const page = await openPage(browser, app);
    t.after(() => page.context().close());
    if (!signedIn) await press(page, "button Process Only Mode");
    await tabTo(page, "sidebar-proxy");
    await page.keyboard.press("Enter");
    await page.getByRole("list", { name: "Jobs" }).getByRole("listitem").first().waitFor();
    return { app, page };
  }

  it("keeps the focus on a filter chip while the count on it changes", async (t) => {
    const { app, page } = await processOnly(t, ["a.mp4", "b.mp4", "c.mp4", "d.mp4"]);
    await tabTo(page, "button Pending (4)");
    await page.keyboard.press("Enter");
    assert.equal(await page.getByRole("button", { name: "Pending (4)" }).getAttribute("aria-pressed"), "true");

    // The core takes up one job after another, each encode held: the chip counts down, focused and pressed.
    await service.hold({ ...ENCODE_GATE, times: -1 });
    await app.invoke("start_processing");
    await page.getByRole("button", { name: "Encoding (1)" }).waitFor();
    await focusIs(page, "button Pending (3)");
    await until("the first encode to be held", async () => (await service.held()) === 1, WORK_GUARD_MS);
    await service.release();
    await page.getByRole("button", { name: "Processed (1)" }).waitFor({ timeout: WORK_GUARD_MS });
    await focusIs(page, "button Pending (2)");
    assert.equal(await page.getByRole("button", { name: "Pending (2)" }).getAttribute("aria-pressed"), "true");

    // The last one taken up: its chip goes, the filter with it, and the focus to the first chip.
    await service.clear();
    await until("every job to be processed", async () => (await app.invoke("get_all_jobs")).every((job) => job.status === "processed"), WORK_GUARD_MS);
    await focusIs(page, "button All (4)");
    assert.deepEqual(page.pageErrors, []);
  });

  it("says why Upload Processed has no project list, then sends a job and waits on the list it left", async (t) => {
    const { app, page } = await processOnly(t, ["sent.mp4", "kept.mp4"], { signedIn: true, projectsFail: true });
    await app.invoke("start_processing");
    await until("both proxies to be made", async () => (await app.invoke("get_all_jobs")).every((job) => job.status === "processed"), WORK_GUARD_MS);
    await tabTo(page, "sent.mp4 input Select sent.mp4");
    await page.keyboard.press("Space");
    await press(page, "button Add to upload queue");
    const dialog = page.getByRole("dialog", { name: "Upload 1 Processed File" });
    const failure = dialog.getByTestId("projects-error");
    await failure.waitFor();
    assert.match(await failure.innerText(), /^Could not load projects: /);
    assert.equal(await dialog.getByText("No editable projects found").count(), 0);

    // The service gives the list again: the dialog, opened anew, offers it.
    await service.clear();
    await press(page, "button Cancel");
    await dialog.waitFor({ state: "detached" });
    await focusIs(page, "button Add to upload queue");
    await page.keyboard.press("Enter");
    await tabTo(page, "select Project");
    await page.keyboard.press("ArrowDown");
    await press(page, "button Upload to Project");
    await dialog.waitFor({ state: "detached" });

    // sent.mp4 went to the uploads; the focus waits on the list it was in, where kept.mp4 stays.
    await focusIs(page, "list Jobs");
    await page.getByTestId("job-card").filter({ hasText: "sent.mp4" }).waitFor({ state: "detached" });
    const sent = (await app.invoke("get_all_jobs")).find((job) => job.source_path.endsWith("sent.mp4"));
    assert.equal(sent.processing_mode, "direct_upload");
    assert.equal(sent.project_id, "proj-demo");
    assert.deepEqual(page.pageErrors, []);
  });

  it("reaches every card of a 20-job list on every pass of Tab and of Shift+Tab, however the list was left scrolled", async (t) => {
    const app = await startApp();
    t.after(() => app.stop());
    const folder = mkdtempSync(path.join(tmpdir(), "vantaclip-long-queue-"));
    t.after(() => rmSync(folder, { recursive: true, force: true }));
    const paths = Array.from({ length: 20 }, (_, i) => {
      const file = path.join(folder, `clip-${String(i + 1).padStart(2, "0")}.mov`);
      writeFileSync(file, "not encoded: the queue is never started");
      return file;
    });
    await app.invoke("add_files_to_queue", { paths, projectId: "", processingMode: "process_only", processWithAzure: false });
    const page = await openPage(browser, app);
    t.after(() => page.context().close());
    await page.setViewportSize({ width: 800, height: 500 });
    await press(page, "button Process Only Mode");
    await tabTo(page, "sidebar-proxy");
    await page.keyboard.press("Enter");
    await page.getByRole("list", { name: "Jobs" }).getByRole("listitem").first().waitFor();

    /** Presses Tab (Shift+Tab) until the focus is back on the proxy queue's entry; answers the places of the cards reached. */
    const pass = async (back) => {
      const reached = new Set();
      for (let presses = 0; presses < 200; presses++) {
        await page.keyboard.press(back ? "Shift+Tab" : "Tab");
        const place = await page.evaluate(() => document.activeElement?.closest("[data-testid=job-card]")?.getAttribute("aria-posinset"));
        if (place) reached.add(Number(place));
        if ((await focused(page)) === "sidebar-proxy") return [...reached].sort((a, b) => a - b);
      }
      throw new Error("the focus never came back to the proxy queue's entry");
    };
    const all = Array.from({ length: 20 }, (_, i) => i + 1);
    for (const round of [1, 2, 3]) assert.deepEqual(await pass(false), all, `Tab, pass ${round}`);
    for (const round of [1, 2]) assert.deepEqual(await pass(true), all, `Shift+Tab, pass ${round}`);
    assert.deepEqual(page.pageErrors, []);
  });
});
