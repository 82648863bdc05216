// The page as a user meets it, against the real core behind the test host,
// the fake VantaClip service (demo@vantaclip.test / demo with two accounts;
// 2fa@vantaclip.test / demo with the code 123456; "Demo Project") and real
// ffmpeg: nothing the user queues is lost, failures are told, controls act
// only on what is shown, the keyboard works in dialogs, and the views fit
// the window's minimum size with readable text. Screenshots at 800x500.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import {
  WORK_GUARD_MS,
  card,
  dropAgain,
  launchBrowser,
  mediaFolder,
  openPage,
  reload,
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
  ["add_files_to_queue", "start_processing", "cancel_job", "sign_in", "sign_out", "queue_shared_downloads"],
);
const DEMO_PROJECT = "proj-demo";
const CLOSED_PORT = "http://127.0.0.1:9";
const SMALL = { width: 800, height: 500 };

const coreJob = async (app, name) => (await app.invoke("get_all_jobs")).find((job) => job.source_path.endsWith(name));
const view = (page) => page.locator("[data-view]").getAttribute("data-view");

describe("the page under real use", { skip: missing ?? false }, () => {
  let browser;
  let service;
  before(async () => {
    browser = await launchBrowser();
    // Small parts: an upload takes several, and a flow that watches one holds its first part.
    service = await startFakeService(["--chunk-size", "65536"]);
  });
  after(async () => {
    await browser?.close();
    await service?.stop();
  });

  async function fresh(t, { signedIn = false, endpoint = service.url } = {}) {
    const app = await startApp({ endpoint: service.url });
    t.after(() => app.stop());
    if (signedIn) {
      await app.signIn();
      await app.invoke("get_user_info");
      await app.invoke("get_projects");
    }
    if (endpoint !== service.url) {
      const settings = await app.invoke("get_settings");
      await app.invoke("save_settings", { settings: { ...settings, api_endpoint: endpoint } });
    }
    const page = await openPage(browser, app);
    t.after(() => page.context().close());
    await page.setViewportSize(SMALL);
    return { app, page };
  }

  it("offers Clear only under the queue it clears: none on the welcome screen after signing out", async (t) => {
    const { app, page } = await fresh(t, { signedIn: true });
    const media = mediaFolder(t, { texts: { "one.mov": "x", "two.mov": "y" } });
    const jobs = await app.invoke("add_files_to_queue", {
      paths: [media("one.mov"), media("two.mov")],
      projectId: DEMO_PROJECT,
      processingMode: "normal",
      processWithAzure: false,
      outputDirectory: null,
    });
    for (const job of jobs) await app.invoke("cancel_job", { jobId: job.id });
    await reload(page);
    await page.getByTestId("sidebar-uploads").click();
    const clear = page.getByTitle("Clear completed, failed, and cancelled jobs");
    await clear.waitFor();
    await readableScreenshot(page, "uploads-cancelled-cards");

    await page.getByRole("button", { name: "Settings" }).click();
    const dialog = page.getByRole("dialog", { name: "Settings" });
    await dialog.getByRole("button", { name: "Sign Out" }).click();
    await dialog.getByPlaceholder("Password").waitFor();
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await page.getByTestId("welcome-screen").waitFor();
    assert.equal(await clear.count(), 0, "no Clear for a queue the welcome screen hides");
    assert.equal((await app.invoke("get_all_jobs")).length, 2, "the core keeps both jobs");
    await readableScreenshot(page, "welcome-after-sign-out");
  });

  it("queues a drop on the failed screen, shows failed uploads under uploads, says what offline uploads do, and starts an upload at 0 %", async (t) => {
    // Signed in with the service out of reach: the projects come from the cache.
    const { app, page } = await fresh(t, { signedIn: true, endpoint: CLOSED_PORT });
    const media = mediaFolder(t, { clips: ["first.mp4", "second.mp4", "third.mp4"], seconds: 2, audio: false });
    await page.locator("[data-testid=connection-indicator][data-status=offline]").waitFor();
    const panel = page.getByTestId("options-panel");
    await panel.getByLabel("Project", { exact: true }).selectOption({ label: "Demo Project" });
    const zone = page.getByTestId("drop-zone");
    const note = zone.getByTestId("offline-note");
    await note.waitFor();
    assert.match(await note.innerText(), /uploads fail until the connection is back/);
    // The drop zone and its buttons are in view at the window's minimum size.
    const browse = await zone.getByRole("button", { name: "Browse Files" }).boundingBox();
    const footer = await page.getByTestId("queue-footer").boundingBox();
    assert.ok(browse.y + browse.height <= footer.y, "Browse Files is above the footer without scrolling");
    await readableScreenshot(page, "add-files-offline-signed-in");

    // What the note says: the proxy is made, the upload fails.
    await waitDropTarget(page, app, { projectId: DEMO_PROJECT });
    await app.test("drop", { paths: [media("first.mp4")] });
    await card(page, "first.mp4").waitFor();
    const firstTaken = Date.now();
    await page.getByRole("button", { name: "Start Processing" }).click();
    // The encode really runs first.
    const failed = await until("the offline upload to fail", async () => {
      const job = await coreJob(app, "first.mp4");
      return job?.status === "failed" ? job : null;
    }, WORK_GUARD_MS);
    assert.ok(failed.proxy_path, "the proxy was made");
    assert.match(failed.error_message, /^Upload failed: /);
    // The next drop waits in the queue instead of starting at once.
    await app.invoke("pause_processing");

    // The failed screen sends the user to the queue that holds the job.
    await page.getByTestId("sidebar-add-files").click();
    const screen = page.getByTestId("failed-screen");
    await screen.waitFor();
    await readableScreenshot(page, "add-files-failed-screen");
    await screen.getByRole("button", { name: "View Failed Jobs" }).click();
    assert.equal(await view(page), "uploads");
    await card(page, "first.mp4").getByRole("button", { name: "Retry" }).waitFor();
    await readableScreenshot(page, "uploads-failed-card");

    // A file dropped on the failed screen is queued, not lost. The options
    // panel under it is shown afresh: the drop waits until it has its project.
    await page.getByTestId("sidebar-add-files").click();
    await screen.waitFor();
    await waitDropTarget(page, app, { projectId: DEMO_PROJECT });
    await dropAgain(app, [media("second.mp4")], firstTaken);
    const second = await until("the dropped file to reach the core", () => coreJob(app, "second.mp4"));
    assert.equal(second.status, "pending");
    assert.equal(second.project_id, DEMO_PROJECT);
    await card(page, "second.mp4").waitFor();
    const secondTaken = Date.now();
    await app.invoke("remove_job", { jobId: second.id });
    await page.getByTestId("sidebar-add-files").click();
    await reload(page);
    await screen.waitFor();
    await screen.getByRole("button", { name: "Add More Files" }).click();
    await zone.waitFor();

    // Back online: a new upload's card starts at 0 %, not at its encode's 100 %.
    const settings = await app.invoke("get_settings");
    await app.invoke("save_settings", { settings: { ...settings, api_endpoint: service.url } });
    await page.setViewportSize({ width: 1280, height: 800 });
    await panel.getByLabel("Project", { exact: true }).selectOption({ label: "Demo Project" });
    await waitDropTarget(page, app, { projectId: DEMO_PROJECT });
    await dropAgain(app, [media("third.mp4")], secondTaken);
    await card(page, "third.mp4").waitFor();
    // Under uploads the card appears when its upload starts, with the progress the page holds then.
    // The service holds the first part: whatever the card shows before the release, no part is counted yet.
    await page.getByTestId("sidebar-uploads").click();
    const seen = await watchCards(page);
    await service.hold({ method: "PUT", path: "/upload/*" });
    t.after(() => service.clear());
    await page.getByRole("button", { name: "Start Processing" }).click();
    await until(
      "the upload to be shown with its first part held",
      async () => (await service.held()) === 1 && (await seen()).some((state) => state.startsWith("uploading")),
      WORK_GUARD_MS,
    );
    const uploading = (await seen()).filter((state) => state.startsWith("uploading"));
    assert.ok(uploading.length > 0, "the upload was shown");
    assert.equal(uploading[0], "uploading 0.0%", `first upload state: ${uploading}`);
    await service.release();
    await until("the upload to complete", async () => (await coreJob(app, "third.mp4"))?.status === "complete", WORK_GUARD_MS);
  });

  it("shows a refused Save in the dialog and keeps it open with the edit", async (t) => {
    const { app, page } = await fresh(t);
    await page.getByRole("button", { name: "Settings" }).click();
    const dialog = page.getByRole("dialog", { name: "Settings" });
    await dialog.getByPlaceholder("Email").fill("someone@vantaclip.com");
    const endpoint = dialog.getByPlaceholder("https://api.vantaclip.com");
    await endpoint.fill("ftp://files.example.com");
    await dialog.getByRole("button", { name: "Save" }).click();
    const error = dialog.getByTestId("save-error");
    await error.waitFor();
    assert.match(await error.innerText(), /^Failed to save settings: .*ftp:\/\/files\.example\.com/);
    assert.equal(await endpoint.inputValue(), "ftp://files.example.com");
    assert.equal((await app.invoke("get_settings")).api_endpoint, service.url, "the core stored nothing");
    await readableScreenshot(page, "settings-save-error");
    await endpoint.fill(service.url);
    assert.equal(await error.count(), 0, "an edit clears the error");
  });

  it("remembers the chosen project across a process-only add", async (t) => {
    const { app, page } = await fresh(t, { signedIn: true });
    const media = mediaFolder(t, { texts: { "local.mov": "x" } });
    const panel = page.getByTestId("options-panel");
    await panel.getByLabel("Project", { exact: true }).selectOption({ label: "Demo Project" });
    await until("the project to be remembered", async () => (await app.invoke("get_settings")).last_used_project_id === DEMO_PROJECT);
    await panel.getByLabel("Mode", { exact: true }).selectOption({ label: "Create Proxy Only" });
    const zone = page.getByTestId("drop-zone");
    // Process-only work is local, whatever the sign-in: the zone says so.
    await zone.getByText("Local Proxy Creation").waitFor();
    assert.equal(await zone.getByText("Add to Upload Queue").count(), 0);
    await waitDropTarget(page, app);
    await app.test("drop", { paths: [media("local.mov")] });
    await card(page, "local.mov").waitFor();
    const job = await coreJob(app, "local.mov");
    assert.equal(job.processing_mode, "process_only");
    assert.equal((await app.invoke("get_settings")).last_used_project_id, DEMO_PROJECT);

    await page.getByTestId("sidebar-add-files").click();
    await page.getByTestId("ready-screen").or(page.getByTestId("options-panel")).first().waitFor();
    // The mode stays as chosen; back in the upload mode the project shows again.
    assert.equal(await panel.getByLabel("Mode", { exact: true }).inputValue(), "process_only");
    await panel.getByLabel("Mode", { exact: true }).selectOption({ label: "Create Proxy + Upload" });
    await page.waitForFunction(
      (id) => document.querySelector("[data-testid=options-panel] select[aria-label=Project]")?.value === id,
      DEMO_PROJECT,
    );
  });

  it("works from the keyboard: the settings dialog holds the focus, Escape closes it and gives the focus back", async (t) => {
    const { page } = await fresh(t);
    const settingsButton = page.getByRole("button", { name: "Settings" });
    await settingsButton.focus();
    await page.keyboard.press("Enter");
    const dialog = page.getByRole("dialog", { name: "Settings" });
    await dialog.getByPlaceholder("Email").waitFor();
    const inDialog = () => page.evaluate(() => !!document.activeElement?.closest("[role=dialog]"));
    assert.ok(await inDialog(), "the dialog took the focus");
    for (let i = 0; i < 40; i++) {
      await page.keyboard.press("Tab");
      assert.ok(await inDialog(), `Tab ${i + 1} stays in the dialog`);
    }
    for (let i = 0; i < 5; i++) {
      await page.keyboard.press("Shift+Tab");
      assert.ok(await inDialog(), `Shift+Tab ${i + 1} stays in the dialog`);
    }
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    assert.ok(await settingsButton.evaluate((element) => element === document.activeElement), "focus is back on Settings");
  });

  it("moves the focus to the code field after Enter in the password field, with one Cancel in the code step", async (t) => {
    const { app, page } = await fresh(t);
    await page.getByRole("button", { name: "Sign In to VantaClip" }).click();
    const dialog = page.getByRole("dialog", { name: "Settings" });
    await dialog.getByPlaceholder("Email").fill("2fa@vantaclip.test");
    await dialog.getByPlaceholder("Password").fill("demo");
    await dialog.getByPlaceholder("Password").press("Enter");
    const code = dialog.getByLabel("Verification code");
    await code.waitFor();
    await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Verification code");
    assert.equal(await dialog.getByRole("button", { name: "Cancel" }).count(), 1, "one Cancel: the dialog's");
    await readableScreenshot(page, "sign-in-code-step");
    await dialog.getByRole("button", { name: "Back" }).click();
    assert.equal(await dialog.getByPlaceholder("Email").inputValue(), "2fa@vantaclip.test");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    assert.equal((await app.invoke("get_settings")).api_key, "", "nobody is signed in");
  });

  it("closes the account list on Escape", async (t) => {
    const { page } = await fresh(t, { signedIn: true });
    const switcher = page.getByTestId("account-switcher");
    await switcher.getByRole("button").first().click();
    await switcher.getByText("Switch Account").waitFor();
    await page.keyboard.press("Escape");
    await switcher.getByText("Switch Account").waitFor({ state: "detached" });
  });

  it("shows the service's message, not its JSON, when a share link is refused", async (t) => {
    const { page } = await fresh(t);
    await page.getByRole("button", { name: "Download from Shared Link" }).click();
    const field = page.getByPlaceholder("Paste share link or token...");
    await field.fill("not-a-share");
    await page.getByRole("button", { name: "Load", exact: true }).click();
    const error = page.getByTestId("share-error");
    await error.waitFor();
    const text = await error.innerText();
    assert.match(text, /^Failed to load shared media: .*Share link not found or expired$/);
    assert.ok(!text.includes("{"), `no JSON: ${text}`);
    await readableScreenshot(page, "shared-link-error-message");
  });

  it("keeps Start Processing off and offers no Clear under the update-required screen", async (t) => {
    const outdated = await startFakeService(["--min-agent-version", "99.0.0", "--min-version", "99.0.0"]);
    t.after(() => outdated.stop());
    const app = await startApp({ endpoint: outdated.url });
    t.after(() => app.stop());
    const media = mediaFolder(t, { texts: { "waiting.mov": "x" } });
    await app.invoke("add_files_to_queue", {
      paths: [media("waiting.mov")],
      projectId: "",
      processingMode: "process_only",
      processWithAzure: false,
      outputDirectory: null,
    });
    const page = await openPage(browser, app);
    t.after(() => page.context().close());
    await page.setViewportSize(SMALL);
    await page.getByTestId("update-required-screen").waitFor();
    await page.getByTestId("footer-summary").getByText("Ready: 1 file").waitFor();
    assert.equal(await page.getByRole("button", { name: "Start Processing" }).isDisabled(), true);
    assert.equal((await app.invoke("get_all_jobs"))[0].status, "pending");
    await readableScreenshot(page, "update-required-small");
  });

  it("shows the log's rows, newest last, readable at every level", async (t) => {
    const app = await startApp({ endpoint: CLOSED_PORT });
    t.after(() => app.stop());
    const settings = await app.invoke("get_settings");
    await app.invoke("save_settings", { settings: { ...settings, show_debug_logs: true } });
    const page = await openPage(browser, app);
    t.after(() => page.context().close());
    await page.setViewportSize(SMALL);
    await page.getByRole("button", { name: "Process Only Mode" }).click();
    await page.getByTestId("sidebar-logs").click();
    for (const level of ["debug", "info", "warn", "error"]) {
      await app.test("emit", { event: "backend-log", payload: { level, message: `a ${level} line`, source: "encoding" } });
    }
    await page.getByTestId("log-row").filter({ hasText: "a error line" }).waitFor();
    const rows = await page.getByTestId("log-row").allInnerTexts();
    assert.match(rows.at(-1), /\[ERROR\] \[encoding\] a error line$/);
    await readableScreenshot(page, "debug-log-view");
  });

  it("fits two-digit badges, every footer count and the download error's reason at 800x500", async (t) => {
    const { app, page } = await fresh(t, { signedIn: true });
    const media = mediaFolder(t, {
      texts: Object.fromEntries(Array.from({ length: 12 }, (_, i) => [`clip${i}_proxy.mov`, "x"])),
    });
    const paths = Array.from({ length: 12 }, (_, i) => media(`clip${i}_proxy.mov`));
    const queued = await app.invoke("add_files_to_queue", {
      paths,
      projectId: DEMO_PROJECT,
      processingMode: "direct_upload",
      processWithAzure: false,
      outputDirectory: null,
    });
    await app.invoke("cancel_job", { jobId: queued[0].id });
    const folder = mkdtempSync(path.join(tmpdir(), "vantaclip-everyday-downloads-"));
    t.after(() => rmSync(folder, { recursive: true, force: true }));
    await app.invoke("queue_shared_downloads", {
      items: Array.from({ length: 11 }, () => ({ filename: "interview.mov" })),
      shareToken: "demo-share",
      destination: folder,
      downloadType: "original",
    });
    await reload(page);
    // Page-side jobs of the other statuses, for a footer that lists every count.
    for (const [n, status] of ["processed", "complete", "failed", "paused"].entries()) {
      const record = { ...queued[1], id: `00000000-0000-4000-8000-00000000000${n}`, status };
      if (status === "processed") record.processing_mode = "process_only";
      await app.test("emit", { event: "job-created", payload: record });
    }
    await page.getByTestId("sidebar-downloads").click();
    // 11 queued downloads; 11 open uploads and the paused one.
    const badge = (entry) => page.getByTestId(`badge-${entry}`).textContent({ timeout: 1000 }).catch(() => "");
    await until("two-digit badges", async () => /^\d\d$/.test(await badge("downloads")) && (await badge("uploads")) === "12");
    for (const entry of ["uploads", "downloads"]) {
      const cut = await page
        .getByTestId(`sidebar-${entry}`)
        .locator("span.truncate")
        .evaluate((label) => label.scrollWidth > label.clientWidth);
      assert.equal(cut, false, `the ${entry} label is whole beside a two-digit badge`);
    }
    const summary = page.getByTestId("footer-summary");
    const box = await summary.boundingBox();
    for (const part of await summary.locator("span").all()) {
      const partBox = await part.boundingBox();
      assert.ok(partBox.x + partBox.width <= box.x + box.width + 0.5, `"${await part.innerText()}" is whole`);
    }
    await summary.getByText("1 cancelled").waitFor();
    // The counts are of waiting downloads: nothing started one (the page starts the queue only when it queues).
    const downloads = await app.invoke("get_download_jobs");
    assert.deepEqual([downloads.length, [...new Set(downloads.map((job) => job.status))]], [11, ["pending"]]);
    await readableScreenshot(page, "downloads-two-digit-badges");
  });
});
