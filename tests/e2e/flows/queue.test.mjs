// Adding files and the processing queue views against the real core behind
// the test host, the fake VantaClip service (demo@vantaclip.test / demo; its
// "Demo Project" holds interview.mov with the proxy interview_proxy.mp4) and
// real ffmpeg on clips made here.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import {
  WORK_GUARD_MS,
  card,
  launchBrowser,
  mediaFolder,
  missingParts,
  openPage,
  screenshot,
  startApp,
  startFakeService,
  unroutedCommands,
  dropAgain,
  jobRecord,
  recordEvents,
  until,
  waitDropTarget,
  watchCards,
} from "../harness.mjs";

const QUEUE_COMMANDS = [
  "add_files_to_queue",
  "check_hires_proxy_match",
  "add_hires_file_to_queue",
  "upload_processed_jobs_with_settings",
  "start_processing",
  "pause_processing",
  "cancel_job",
  "remove_job",
  "retry_job",
  "pause_job",
  "resume_job",
  "open_media_in_browser",
];
const DEMO_PROJECT = "proj-demo";
const INTERVIEW_MEDIA = "3f0c2a4e-0000-4000-8000-000000000001";

const hostMissing = missingParts("vantaclip-test-host", "vantaclip-fake-service");
async function whyNotQueue() {
  if (hostMissing) return hostMissing;
  const unrouted = await unroutedCommands(QUEUE_COMMANDS);
  return unrouted.length ? `the core does not route ${unrouted.join(", ")} yet` : null;
}
const queueMissing = await whyNotQueue();

// ---- fixtures -------------------------------------------------------------------------

/** A job record of Demo Project as the core sends it, for views fed by events alone. */
const job = (status, fields = {}) => jobRecord(status, { project_id: DEMO_PROJECT, ...fields });

async function coreJobs(app) {
  return app.invoke("get_all_jobs");
}

async function waitForCore(app, predicate, what) {
  return until(`the core to reach: ${what}`, async () => {
    const jobs = await coreJobs(app);
    return predicate(jobs) && jobs;
  }, WORK_GUARD_MS);
}

const summary = (page) => page.getByTestId("footer-summary").getAttribute("data-summary");

async function waitSummary(page, text) {
  await page.waitForFunction(
    (expected) => document.querySelector("[data-testid=footer-summary]")?.dataset.summary === expected,
    text,
  );
}

// ---- views fed by the core's events --------------------------------------------------------

describe("queue views fed by the core's events", { skip: hostMissing ?? false }, () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  async function fresh(t, viewport) {
    const app = await startApp();
    t.after(() => app.stop());
    const page = await openPage(browser, app);
    if (viewport) await page.setViewportSize(viewport);
    t.after(() => page.context().close());
    await page.getByRole("button", { name: "Process Only Mode" }).click();
    return { app, page };
  }

  const created = (app, record) => app.test("emit", { event: "job-created", payload: record });

  it("reads the footer right for every mix of statuses and offers Clear only for the finished jobs of the queue shown", async (t) => {
    const { app, page } = await fresh(t);
    await waitSummary(page, "No files in queue");
    const failed = job("failed");
    await created(app, failed);
    await waitSummary(page, "1 failed");
    await page.getByTestId("failed-screen").getByText("1 job has failed.", { exact: false }).waitFor();
    await screenshot(page, "queue-failed-screen");

    const pending = job("pending");
    await created(app, pending);
    await created(app, job("processed", { processing_mode: "process_only" }));
    await created(app, job("complete", { media_id: INTERVIEW_MEDIA, proxy_file_size: 0 }));
    await created(app, job("cancelled", { processing_mode: "direct_upload" }));
    await waitSummary(page, "Ready: 1 file (1 proxy) | 1 ready for upload | 1 completed | 1 failed | 1 cancelled");
    assert.equal(await page.getByRole("button", { name: "Start Processing" }).isEnabled(), true);
    assert.equal(await page.getByTitle("Clear completed, failed, and cancelled jobs").count(), 0, "no Clear outside the queues");

    await page.getByTestId("sidebar-proxy").click();
    assert.equal(await page.getByTitle("Clear completed, failed, and cancelled jobs").count(), 1);
    const chips = page.getByRole("toolbar", { name: "Status filter" }).getByRole("button");
    assert.deepEqual(await chips.allInnerTexts(), ["All (3)", "Pending (1)", "Processed (1)", "Failed (1)"]);
    await chips.filter({ hasText: "Failed (1)" }).click();
    assert.equal(await page.getByTestId("job-card").count(), 1);
    assert.equal(await card(page, "clip").getByRole("button", { name: "Retry" }).count(), 1);
    await chips.filter({ hasText: "Failed (1)" }).click();
    assert.equal(await page.getByTestId("job-card").count(), 3, "pressing the chip again shows All");
    await screenshot(page, "queue-proxy-view");

    await page.getByTestId("sidebar-uploads").click();
    const complete = page.locator("[data-testid=job-card][data-status=complete]");
    assert.equal(await complete.getByTestId("job-size").innerText(), "0 B");
    assert.equal(await complete.getByTestId("job-size").getAttribute("title"), null);
    assert.equal(await complete.getByRole("button", { name: "Open in browser" }).count(), 1);
    assert.equal(await complete.getByTestId("job-project").innerText(), "Unknown Project");
    await screenshot(page, "queue-uploads-view");
    assert.deepEqual(page.pageErrors, []);
  });

  it("follows a job's events on its card: progress, the move between queues, and the summary screens", async (t) => {
    const { app, page } = await fresh(t);
    const encoding = job("pending", { source_path: "/media/<b>bold</b> & \"quoted\".mov", hardware_encoder: "None" });
    await created(app, encoding);
    await page.getByTestId("sidebar-proxy").click();
    const name = '<b>bold</b> & "quoted".mov';
    await card(page, name).waitFor();
    assert.equal(await page.locator("[data-testid=job-card] b").count(), 0, "file names are text");

    await app.test("emit", { event: "job-progress", payload: { id: encoding.id, progress: 42.25, status: "encoding" } });
    await card(page, name).getByTestId("job-progress").getByText("42.3%").waitFor();
    assert.equal(await card(page, name).getByRole("button").count(), 0, "an encoding job has no actions");
    await page.getByTestId("sidebar-add-files").click();
    await page.getByTestId("processing-banner").getByText("1 encoding").waitFor();
    await screenshot(page, "add-files-processing");

    await app.test("emit", {
      event: "job-status",
      payload: { id: encoding.id, status: "uploading", error: null, media_id: null, proxy_file_size: 1536 },
    });
    await page.getByTestId("processing-banner").getByText("1 uploading").click();
    await card(page, name).getByRole("button", { name: "Pause upload" }).waitFor();
    assert.equal(await card(page, name).getByTestId("job-size").innerText(), "1.5 KB");
    assert.equal(await card(page, name).getByTestId("job-size").getAttribute("title"), "Original: 5 MB");

    await app.test("emit", {
      event: "job-status",
      payload: { id: encoding.id, status: "complete", error: null, media_id: INTERVIEW_MEDIA },
    });
    await card(page, name).getByRole("button", { name: "Open in browser" }).waitFor();
    assert.equal(await card(page, name).getByTestId("job-size").innerText(), "1.5 KB", "a payload without a size keeps it");
    await page.getByTestId("sidebar-add-files").click();
    await page.getByTestId("done-screen").getByText("1 file has been uploaded to VantaClip.").waitFor();
    await screenshot(page, "add-files-done");
    await page.getByRole("button", { name: "Add More Files" }).click();
    await page.getByTestId("drop-zone").waitFor();

    await created(app, job("processed", { processing_mode: "process_only" }));
    await created(app, job("processed", { processing_mode: "process_only" }));
    await page.getByTestId("ready-screen").waitFor();
    assert.match(await page.getByTestId("ready-screen").innerText(), /You have 2 processed proxies ready to upload/);
    await screenshot(page, "add-files-ready");
    await page.getByRole("button", { name: "Go to Proxy Queue" }).click();
    await page.getByTestId("selection-bar").getByText("0 of 2 processed jobs selected").waitFor();
    assert.equal(await page.getByRole("button", { name: "Add to upload queue" }).isDisabled(), true);
    await page.getByLabel("Select all").check();
    await page.getByTestId("selection-bar").getByText("2 of 2 processed jobs selected").waitFor();
    await screenshot(page, "queue-selection");
    assert.deepEqual(page.pageErrors, []);
  });

  it("scrolls to the whole welcome screen at the window's minimum size under the session-expired banner", async (t) => {
    const app = await startApp();
    t.after(() => app.stop());
    const page = await openPage(browser, app);
    t.after(() => page.context().close());
    await page.setViewportSize({ width: 800, height: 500 });
    await app.test("emit", { event: "auth-expired", payload: null });
    await page.getByTestId("session-expired-banner").waitFor();
    const screen = page.getByTestId("welcome-screen");
    const heading = page.getByRole("heading", { name: "Welcome to VantaClip Agent" });
    await heading.waitFor();
    await screen.evaluate((element) => element.scrollTo(0, 0));
    const top = await screen.boundingBox();
    const disc = await screen.locator("div > div").first().boundingBox();
    assert.ok(disc.y >= top.y, `the top of the welcome column is reachable (${disc.y} >= ${top.y})`);
    await screenshot(page, "welcome-minimum-size-top");
    const note = page.getByText("Have a share link? Download media files without signing in.");
    await note.scrollIntoViewIfNeeded();
    const bottom = await screen.boundingBox();
    const noteBox = await note.boundingBox();
    assert.ok(noteBox.y + noteBox.height <= bottom.y + bottom.height + 1, "the bottom of the column is reachable");
    const footer = await page.getByTestId("queue-footer").boundingBox();
    assert.ok(bottom.y + bottom.height <= footer.y + 1, "the screen does not run under the footer");
  });
});

// ---- a signed-in user: header and options panel -----------------------------------------------

describe("signed in against the fake service", { skip: hostMissing ?? false }, () => {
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

  async function signedInApp(t) {
    const app = await startApp({ endpoint: service.url });
    t.after(() => app.stop());
    await app.signIn();
    return app;
  }

  it("falls back to the initial for an avatar that cannot be loaded, and truncates long names with a tooltip", async (t) => {
    const app = await signedInApp(t);
    const settings = await app.invoke("get_settings");
    const longUser = `Maximiliana Wolfeschlegelsteinhausenbergerdorff ${"of the Long Names ".repeat(4)}`.trim();
    const longAccount = `The Very Long Agency Name Of A Production Company ${"Worldwide ".repeat(4)}`.trim();
    await app.invoke("save_settings", {
      settings: {
        ...settings,
        user_name: longUser,
        user_avatar: "https://127.0.0.1:9/avatar-that-is-not-there.png",
        accounts: [
          { id: "acc-studio", name: longAccount, permission: "admin" },
          { id: "acc-agency", name: "Demo Agency", permission: "member" },
        ],
        active_account_id: "acc-studio",
      },
    });
    const page = await openPage(browser, app);
    t.after(() => page.context().close());
    await page.setViewportSize({ width: 800, height: 500 });
    await page.getByTestId("header-initial").waitFor();
    assert.equal(await page.getByTestId("header-initial").innerText(), "M");
    assert.equal(await page.getByTestId("header-avatar").count(), 0);

    const user = page.getByTestId("header-user");
    assert.equal(await user.getAttribute("title"), longUser);
    const switcher = page.getByTestId("account-switcher");
    assert.equal(await switcher.getByTitle(longAccount).count(), 1);
    const indicator = await page.getByTestId("connection-indicator").boundingBox();
    const switcherBox = await switcher.boundingBox();
    assert.ok(switcherBox.x >= indicator.x + indicator.width, "the switcher stays clear of the connection indicator");
    const userBox = await user.boundingBox();
    assert.ok(userBox.x + userBox.width <= 800, "the name stays inside the window");
    await screenshot(page, "header-long-names");
  });

  it("asks for a project before queueing uploads, and remembers the one chosen", async (t) => {
    const app = await signedInApp(t);
    const page = await openPage(browser, app);
    t.after(() => page.context().close());
    const panel = page.getByTestId("options-panel");
    await panel.getByLabel("Project", { exact: true }).waitFor();
    const modes = await panel.getByLabel("Mode", { exact: true }).locator("option").allInnerTexts();
    assert.deepEqual(modes, ["Create Proxy + Upload", "Create Proxy Only", "Direct Upload (No Proxy)"]);
    // Sign-in stored the account id as the default project; it names no project, so none is chosen.
    assert.equal((await app.invoke("get_settings")).default_project_id, "acc-studio");
    const zone = page.getByTestId("drop-zone");
    await zone.getByText("Select a project first").waitFor();
    assert.equal(await zone.getByRole("button", { name: "Browse Files" }).isDisabled(), true);
    assert.equal(await zone.getByRole("button", { name: "Select Folder" }).isDisabled(), true);

    const alerts = [];
    page.on("dialog", (dialog) => {
      alerts.push(dialog.message());
      void dialog.dismiss();
    });
    await waitDropTarget(page, app, { projectId: "" });
    await app.test("reset");
    await app.test("drop", { paths: ["/media/clip.mov"] });
    await until("the alert", () => alerts.length > 0);
    assert.deepEqual(alerts, ["Please select a project first"]);
    assert.deepEqual((await app.test("calls")).filter((call) => call.cmd === "add_files_to_queue"), []);

    await panel.getByLabel("Project", { exact: true }).selectOption({ label: "Demo Project" });
    assert.equal(await zone.getByRole("button", { name: "Browse Files" }).isEnabled(), true);
    assert.equal(await zone.getByText("Select a project first").count(), 0);
    await until("the chosen project to be saved", async () => (await app.invoke("get_settings")).last_used_project_id === DEMO_PROJECT);

    await panel.getByLabel("Mode", { exact: true }).selectOption({ label: "Create Proxy Only" });
    await panel.getByText("Output Directory").waitFor();
    assert.equal(await panel.getByLabel("Project", { exact: true }).count(), 0);
    await app.test("dialog", { answer: "/srv/proxies" });
    await panel.getByRole("button", { name: "Browse" }).click();
    // No such folder here: the panel says so, and where proxies go instead.
    await panel.getByText("The folder /srv/proxies is missing; proxies will be saved next to their source files.").waitFor();
    assert.equal(await panel.getByLabel("Output Directory").inputValue(), "/srv/proxies");
    await screenshot(page, "options-process-only");
  });
});

// ---- adding files and processing against the real core ---------------------------------------

describe("adding files and processing", { skip: queueMissing ?? false }, () => {
  let browser;
  let service;
  before(async () => {
    browser = await launchBrowser();
    // Small parts: an upload takes several, and a flow that watches or pauses one holds a part.
    service = await startFakeService(["--chunk-size", "65536"]);
  });
  after(async () => {
    await browser?.close();
    await service?.stop();
  });

  async function fresh(t, { signedIn = true } = {}) {
    const app = await startApp({ endpoint: service.url });
    t.after(() => app.stop());
    t.after(() => service.clear());
    if (signedIn) await app.signIn();
    const page = await openPage(browser, app);
    t.after(() => page.context().close());
    if (!signedIn) await page.getByRole("button", { name: "Process Only Mode" }).click();
    await page.getByTestId("options-panel").waitFor();
    if (signedIn) await page.getByTestId("connection-indicator").getByText("Connected").waitFor();
    return { app, page };
  }

  async function choose(page, { mode, project = "Demo Project" }) {
    const panel = page.getByTestId("options-panel");
    if (mode) await panel.getByLabel("Mode", { exact: true }).selectOption({ label: mode });
    if (project) await panel.getByLabel("Project", { exact: true }).selectOption({ label: project });
  }

  it("queues the two videos of a drop and not its text file, and Select Folder lists the picked folder's videos", async (t) => {
    const { app, page } = await fresh(t, { signedIn: false });
    const media = mediaFolder(t, { clips: ["a.mp4", "b.MOV", "c.mkv"], texts: { "notes.txt": "not a video" } });
    await page.getByTestId("drop-zone").getByText("Local Proxy Creation").waitFor();
    await screenshot(page, "add-files-offline");
    await waitDropTarget(page, app);
    await app.test("drop", { paths: [media("a.mp4"), media("notes.txt"), media("b.MOV")] });
    await page.getByTestId("queue-view").waitFor();
    assert.equal(await page.locator("[data-view]").getAttribute("data-view"), "proxy");
    await page.getByTestId("job-card").nth(1).waitFor();
    assert.equal(await page.getByTestId("job-card").count(), 2);
    const jobs = await coreJobs(app);
    assert.deepEqual(jobs.map((j) => path.basename(j.source_path)).sort(), ["a.mp4", "b.MOV"]);
    assert.ok(jobs.every((j) => j.processing_mode === "process_only" && j.project_id === ""));
    await waitSummary(page, "Ready: 2 files (2 proxy)");

    // The folder holds those two (already queued), the text file and one more video.
    await page.getByTestId("sidebar-add-files").click();
    await app.test("dialog", { answer: path.dirname(media("a.mp4")) });
    await page.getByRole("button", { name: "Select Folder" }).click();
    await card(page, "c.mkv").waitFor();
    assert.equal(await page.getByTestId("job-card").count(), 3);
    assert.deepEqual((await coreJobs(app)).map((j) => path.basename(j.source_path)).sort(), ["a.mp4", "b.MOV", "c.mkv"]);
  });

  it("carries a dropped video through Start Processing to Complete on its card, with the core agreeing", async (t) => {
    const { app, page } = await fresh(t);
    const media = mediaFolder(t, { clips: ["road.mp4"], seconds: 3 });
    await choose(page, { project: "Demo Project" });
    await screenshot(page, "add-files-signed-in");
    await waitDropTarget(page, app, { projectId: DEMO_PROJECT });
    await app.test("drop", { paths: [media("road.mp4")] });
    await card(page, "road.mp4").waitFor();
    const seen = await watchCards(page);
    // The service holds the first part, so the processing and the upload are shown while they run.
    await service.hold({ method: "PUT", path: "/upload/*" });
    await page.getByRole("button", { name: "Start Processing" }).click();
    await page.getByRole("button", { name: "Pause", exact: true }).waitFor();
    // The card leaves the proxy queue once its encode ends; follow it to the uploads.
    await page.getByTestId("job-card").waitFor({ state: "detached", timeout: WORK_GUARD_MS });
    await page.getByTestId("sidebar-uploads").click();
    await until("the first part to be held", async () => (await service.held()) === 1, WORK_GUARD_MS);
    await page.locator("[data-testid=job-card][data-status=uploading]").waitFor();
    await service.release();
    await page.locator("[data-testid=job-card][data-status=complete]").waitFor({ timeout: WORK_GUARD_MS });
    const states = await seen();
    assert.ok(states.some((s) => /^encoding \d+\.\d%$/.test(s) && !s.endsWith(" 0.0%")), `encoding progress: ${states}`);
    assert.ok(states.some((s) => /^uploading \d+\.\d%$/.test(s)), `uploading progress: ${states}`);
    await page.getByRole("button", { name: "Start Processing" }).waitFor();
    const [done] = await coreJobs(app);
    assert.equal(done.status, "complete");
    assert.ok(done.media_id);
    await screenshot(page, "queue-complete");
    await card(page, "road.mp4").getByRole("button", { name: "Open in browser" }).click();
    const opened = await until("the media page to be opened", async () => {
      const addresses = await app.test("opened");
      return addresses.length > 0 && addresses;
    });
    assert.deepEqual(opened, [`${service.url}/projects/${DEMO_PROJECT}/media/${done.media_id}`]);
  });

  it("processes a proxy locally, then sends it to a project with Add to upload queue", async (t) => {
    const { app, page } = await fresh(t);
    const media = mediaFolder(t, { clips: ["local.mp4"] });
    await choose(page, { mode: "Create Proxy Only", project: null });
    await waitDropTarget(page, app);
    await app.test("drop", { paths: [media("local.mp4")] });
    await card(page, "local.mp4").waitFor();
    await page.getByRole("button", { name: "Start Processing" }).click();
    await page.locator("[data-testid=job-card][data-status=processed]").waitFor({ timeout: WORK_GUARD_MS });
    await page.getByRole("checkbox", { name: "Select local.mp4" }).check();
    await page.getByRole("button", { name: "Add to upload queue" }).click();
    const dialog = page.getByRole("dialog", { name: "Upload 1 Processed File" });
    await dialog.getByText("local.mp4").waitFor();
    await screenshot(page, "upload-processed-dialog");
    assert.equal(await dialog.getByRole("button", { name: "Upload to Project" }).isDisabled(), true);
    await dialog.getByRole("combobox").selectOption({ label: "Demo Project" });
    await dialog.getByLabel("Use AI Analysis").check();
    await dialog.getByRole("button", { name: "Upload to Project" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.getByTestId("sidebar-uploads").click();
    await card(page, "local.mp4").getByText("Direct Upload").waitFor();
    const [moved] = await coreJobs(app);
    assert.equal(moved.project_id, DEMO_PROJECT);
    assert.equal(moved.process_with_azure, true);
    await page.getByRole("button", { name: "Start Processing" }).click();
    await page.locator("[data-testid=job-card][data-status=complete]").waitFor({ timeout: WORK_GUARD_MS });
    await waitForCore(app, (jobs) => jobs[0].status === "complete", "the upload of the processed proxy completes");
  });

  for (const choice of ["Create Proxy First", "Upload Without Proxy", "Cancel"]) {
    it(`matches hi-res files to their proxies on a direct upload; no-match dialog: ${choice}`, async (t) => {
      const { app, page } = await fresh(t);
      const media = mediaFolder(t, { clips: ["interview.mov", "orphan.mov", "ready_proxy.mp4"] });
      await choose(page, { mode: "Direct Upload (No Proxy)" });
      await waitDropTarget(page, app, { projectId: DEMO_PROJECT });
      await app.test("drop", { paths: [media("interview.mov"), media("orphan.mov"), media("ready_proxy.mp4")] });
      const dialog = page.getByRole("dialog", { name: "No Matching Proxy Found" });
      await dialog.getByText("\"orphan.mov\" doesn't have a matching proxy on the server.").waitFor();
      assert.equal(await page.locator("[data-view]").getAttribute("data-view"), "uploads");
      if (choice === "Create Proxy First") await screenshot(page, "no-matching-proxy-dialog");
      await dialog.getByRole("button", { name: choice }).click();
      await dialog.waitFor({ state: "detached" });

      const jobs = await waitForCore(app, (all) => all.length >= 2, "the matched files are queued");
      const byName = (name) => jobs.find((j) => path.basename(j.source_path) === name);
      assert.equal(byName("interview.mov").job_type, "hires");
      assert.equal(byName("interview.mov").matched_proxy_id, INTERVIEW_MEDIA);
      assert.equal(byName("ready_proxy.mp4").job_type, "proxy");
      assert.equal(byName("ready_proxy.mp4").processing_mode, "direct_upload");
      const orphan = byName("orphan.mov");
      if (choice === "Create Proxy First") {
        assert.equal(orphan.processing_mode, "normal");
        assert.equal(orphan.job_type, "proxy");
        assert.equal(await page.locator("[data-view]").getAttribute("data-view"), "proxy");
      } else if (choice === "Upload Without Proxy") {
        assert.equal(orphan.job_type, "hires");
        assert.equal(orphan.matched_proxy_id, null);
      } else {
        assert.equal(orphan, undefined);
        assert.equal(jobs.length, 2);
      }
      assert.equal(await page.getByTestId("job-card").count() > 0, true);
    });
  }

  it("cancels, retries, pauses, resumes and removes from the cards, and Clear keeps what is not finished", async (t) => {
    const { app, page } = await fresh(t);
    const media = mediaFolder(t, {
      clips: ["long.mp4", "short.mp4"],
      texts: { "broken.mp4": "this is not a video" },
      seconds: 4,
    });
    await choose(page, {});
    await waitDropTarget(page, app, { projectId: DEMO_PROJECT });
    await app.test("drop", { paths: [media("broken.mp4"), media("short.mp4")] });
    await card(page, "short.mp4").waitFor();
    const firstDropTaken = Date.now();

    // Cancel a pending job, then remove it.
    await card(page, "short.mp4").getByRole("button", { name: "Cancel", exact: true }).click();
    await page.getByTestId("sidebar-uploads").click();
    await card(page, "short.mp4").getByText("Cancelled").waitFor();
    assert.equal((await coreJobs(app)).find((j) => j.source_path.endsWith("short.mp4")).status, "cancelled");
    await card(page, "short.mp4").getByRole("button", { name: "Remove from queue" }).click();
    await card(page, "short.mp4").waitFor({ state: "detached" });
    assert.equal((await coreJobs(app)).some((j) => j.source_path.endsWith("short.mp4")), false);

    // A file ffmpeg cannot read fails; Retry puts it back to pending.
    await page.getByTestId("sidebar-proxy").click();
    await page.getByRole("button", { name: "Start Processing" }).click();
    await card(page, "broken.mp4").getByRole("button", { name: "Retry" }).waitFor({ timeout: WORK_GUARD_MS });
    await waitSummary(page, "1 failed");
    await card(page, "broken.mp4").getByTestId("job-error").waitFor();
    await screenshot(page, "queue-failed-card");
    // With the loop paused the retried job waits in line for its Cancel;
    // Start Processing further down runs the loop again.
    await app.invoke("pause_processing");
    await card(page, "broken.mp4").getByRole("button", { name: "Retry" }).click();
    await card(page, "broken.mp4").getByText("Pending").waitFor();
    assert.equal((await coreJobs(app))[0].status, "pending");
    await card(page, "broken.mp4").getByRole("button", { name: "Cancel", exact: true }).click();
    await waitForCore(app, (jobs) => jobs[0].status === "cancelled", "the retried job is cancelled");

    // Pause an upload from its card and resume it. The panel is shown afresh
    // and starts without a project until it has read the settings.
    await page.getByTestId("sidebar-add-files").click();
    await waitDropTarget(page, app, { projectId: DEMO_PROJECT });
    await dropAgain(app, [media("long.mp4")], firstDropTaken);
    await card(page, "long.mp4").waitFor();
    // The service holds the first part: the Pause lands while the upload runs,
    // and the upload stops once that part is through.
    const events = await recordEvents(app);
    t.after(() => events.close());
    await service.hold({ method: "PUT", path: "/upload/*" });
    await page.getByRole("button", { name: "Start Processing" }).click();
    await page.getByTestId("sidebar-uploads").click();
    const pause = card(page, "long.mp4").getByRole("button", { name: "Pause upload" });
    await pause.waitFor({ timeout: WORK_GUARD_MS });
    await until("the first part to be held", async () => (await service.held()) === 1, WORK_GUARD_MS);
    await pause.click();
    await card(page, "long.mp4").getByRole("button", { name: "Resume upload" }).waitFor();
    await service.release();
    // The upload itself stopped (its line in the log, then its row stored paused), not only the card.
    const long = (await coreJobs(app)).find((j) => j.source_path.endsWith("long.mp4"));
    await until("the upload to stop at the pause", () => {
      const stopped = events.events.findIndex(
        (e) => e.name === "backend-log" && e.payload.message === "Upload paused: long.mp4",
      );
      return stopped >= 0 && events.events.slice(stopped).some(
        (e) => e.name === "job-status" && e.payload.id === long.id && e.payload.status === "paused",
      );
    });
    const paused = (await coreJobs(app)).find((j) => j.id === long.id);
    assert.equal(paused.status, "paused");
    assert.deepEqual(paused.upload_progress.completed_parts, [1], "paused after the held first part");
    await screenshot(page, "queue-paused-card");
    await card(page, "long.mp4").getByRole("button", { name: "Resume upload" }).click();
    await page.locator("[data-testid=job-card][data-status=complete]").waitFor({ timeout: WORK_GUARD_MS });

    // Uploads view: Clear removes the complete and cancelled jobs and keeps the others.
    await waitSummary(page, "1 completed | 1 cancelled");
    await page.getByTitle("Clear completed, failed, and cancelled jobs").click();
    await waitSummary(page, "No files in queue");
    assert.deepEqual(await coreJobs(app), []);
  });
});
