// The page tells the truth and keeps the user's choices, against the real
// core behind the test host, the fake VantaClip service (demo@vantaclip.test
// / demo; "Demo Project") and real ffmpeg: a proxy-only job's proxy is where
// the panel says and its card names it; the add-files choices survive other
// views; nothing dropped is left out in silence; failures read in plain
// words; the focus never falls to the page's body. Screenshots at 800x500.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, realpathSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import {
  card,
  dropAgain,
  jobRecord,
  launchBrowser,
  lowContrastTexts,
  mediaFolder,
  openPage,
  readableScreenshot,
  recordEvents,
  startApp,
  startFakeService,
  until,
  waitDropTarget,
  whyNotRunnable,
  WORK_GUARD_MS,
} from "../harness.mjs";

const missing = await whyNotRunnable(
  ["vantaclip-test-host", "vantaclip-fake-service"],
  ["add_files_to_queue", "start_processing", "remove_job", "sign_in", "save_settings"],
);
const DEMO_PROJECT = "proj-demo";
const CLOSED_PORT = "http://127.0.0.1:9";
const SMALL = { width: 800, height: 500 };

/** Waits until no drop zone takes drops: a drop from now on is told as left out. */
async function noDropZone(page) {
  await page.waitForFunction(() => document.documentElement.dataset.dropHandler === undefined);
}

/** What holds the keyboard focus: its test id, else its accessible name, else its tag. */
const focused = (page) =>
  page.evaluate(() => {
    const active = document.activeElement;
    if (!active || active === document.body) return "body";
    return active.dataset.testid ?? active.getAttribute("aria-label") ?? active.tagName;
  });

async function waitFocus(page, expected) {
  let last;
  await until(`the focus on ${expected}`, async () => (last = await focused(page)) === expected).catch((error) => {
    throw new Error(`${error.message} (it is on ${last})`);
  });
}

const coreJobs = (app) => app.invoke("get_all_jobs");

describe("the page tells the truth and keeps the user's choices", { skip: missing ?? false }, () => {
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

  async function fresh(t, { signedIn = false, endpoint = service.url } = {}) {
    const app = await startApp({ endpoint });
    t.after(() => app.stop());
    if (signedIn) await app.signIn();
    const page = await openPage(browser, app);
    t.after(() => page.context().close());
    await page.setViewportSize(SMALL);
    if (signedIn) await page.getByTestId("connection-indicator").getByText("Connected").waitFor();
    return { app, page };
  }

  it("puts a proxy-only job's proxy beside its source when no folder is chosen, and its card says where", async (t) => {
    const { app, page } = await fresh(t, { signedIn: true });
    const media = mediaFolder(t, { clips: ["beside.mp4"] });
    const panel = page.getByTestId("options-panel");
    await panel.getByLabel("Mode", { exact: true }).selectOption({ label: "Create Proxy Only" });
    await panel.getByText("Proxies saved next to source files").waitFor();
    assert.equal(await panel.getByLabel("Output Directory").inputValue(), "");
    assert.equal((await app.invoke("get_settings")).save_proxy_locally, false, "no local-copy setting");

    await waitDropTarget(page, app);
    await app.test("drop", { paths: [media("beside.mp4")] });
    await card(page, "beside.mp4").waitFor();
    await page.getByRole("button", { name: "Start Processing" }).click();
    await page.locator("[data-testid=job-card][data-status=processed]").waitFor({ timeout: 120_000 });

    const beside = path.join(realpathSync(path.dirname(media("beside.mp4"))), "beside_proxy.mp4");
    const [job] = await coreJobs(app);
    assert.equal(job.status, "processed");
    assert.equal(job.proxy_path, beside, "the core's job names the proxy beside its source");
    assert.ok(statSync(beside).size > 0, "the proxy file is there");
    const shown = card(page, "beside.mp4").getByTestId("job-proxy-path");
    assert.equal(await shown.textContent(), `Proxy: ${beside}`);
    await readableScreenshot(page, "proxy-only-processed-card");
  });

  it("says a chosen proxy folder is missing, in the settings and the panel, and the card names the proxy beside its source", async (t) => {
    const { app, page } = await fresh(t, { signedIn: true });
    const media = mediaFolder(t, { clips: ["unmounted.mp4"] });
    const proxies = mkdtempSync(path.join(tmpdir(), "vantaclip-proxies-"));
    t.after(() => rmSync(proxies, { recursive: true, force: true }));
    const panel = page.getByTestId("options-panel");
    await panel.getByLabel("Mode", { exact: true }).selectOption({ label: "Create Proxy Only" });
    await panel.getByText("Proxies saved next to source files").waitFor();

    // Local copies in a Custom folder: the panel names it once the settings are saved.
    const settingsButton = page.getByRole("button", { name: "Settings" });
    await settingsButton.click();
    const dialog = page.getByRole("dialog", { name: "Settings" });
    await dialog.getByLabel("Save proxy files locally").check();
    await dialog.getByLabel("Custom folder").check();
    await app.test("dialog", { answer: proxies });
    await dialog.getByRole("button", { name: "Choose folder" }).click();
    await until("the picked folder in the field", async () => (await dialog.getByPlaceholder("Select folder...").inputValue()) === proxies);
    await dialog.getByRole("button", { name: "Save" }).click();
    await dialog.waitFor({ state: "detached" });
    await panel.getByText(`Proxies saved in ${proxies}`).waitFor();

    // The folder goes (a drive unmounted): the settings say so and keep it chosen.
    rmSync(proxies, { recursive: true });
    await settingsButton.click();
    const gone = dialog.getByTestId("custom-folder-missing");
    await gone.waitFor();
    assert.equal(await gone.innerText(), "This folder is missing. Proxies are saved beside their source files until it is back.");
    assert.equal(await dialog.getByPlaceholder("Select folder...").inputValue(), proxies);
    await gone.scrollIntoViewIfNeeded();
    await readableScreenshot(page, "settings-proxy-folder-missing");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await waitFocus(page, "Settings");

    // The panel checks again when it is shown.
    await page.getByTestId("sidebar-proxy").click();
    await page.getByTestId("queue-view").waitFor();
    await page.getByTestId("sidebar-add-files").click();
    const line = panel.getByTestId("proxy-folder-line");
    await panel.getByText(`The folder ${proxies} is missing; proxies will be saved next to their source files.`).waitFor();
    assert.equal(await line.getAttribute("data-folder-state"), "missing");
    await readableScreenshot(page, "options-proxy-folder-missing");

    // A proxy-only job: its proxy beside its source, the folder not made, the user told.
    const recorder = await recordEvents(app);
    t.after(() => recorder.close());
    await waitDropTarget(page, app);
    await app.test("drop", { paths: [media("unmounted.mp4")] });
    await card(page, "unmounted.mp4").waitFor();
    await page.getByRole("button", { name: "Start Processing" }).click();
    await page.locator("[data-testid=job-card][data-status=processed]").waitFor({ timeout: WORK_GUARD_MS });
    const beside = path.join(realpathSync(path.dirname(media("unmounted.mp4"))), "unmounted_proxy.mp4");
    const [job] = await coreJobs(app);
    assert.equal(job.proxy_path, beside);
    assert.equal(job.local_proxy_path, beside);
    assert.ok(statSync(beside).size > 0, "the proxy file is there");
    assert.equal(existsSync(proxies), false, "the missing folder was not made");
    assert.equal(await card(page, "unmounted.mp4").getByTestId("job-proxy-path").textContent(), `Proxy: ${beside}`);
    const warned = await until("the warning", () =>
      recorder.events.find((event) => event.name === "backend-log" && event.payload.level === "warn"),
    );
    assert.equal(warned.payload.message, `The proxy folder ${proxies} is missing; the proxy was saved beside its source: ${beside}`);
    await readableScreenshot(page, "proxy-saved-beside-source-for-missing-folder");
  });

  it("refuses to save a custom proxy folder that was never chosen, and saves it once chosen", async (t) => {
    const { app, page } = await fresh(t);
    await page.getByRole("button", { name: "Settings" }).click();
    const dialog = page.getByRole("dialog", { name: "Settings" });
    await dialog.getByLabel("Save proxy files locally").check();
    await dialog.getByLabel("Custom folder").check();
    await dialog.getByRole("button", { name: "Save" }).click();
    const error = dialog.getByTestId("save-error");
    await error.waitFor();
    assert.match(await error.innerText(), /Choose a Custom Proxy Folder/);
    const stored = await app.invoke("get_settings");
    assert.equal(stored.save_proxy_locally, false, "the core stored nothing");
    assert.equal(stored.proxy_save_location, "SameAsSource");
    await dialog.getByPlaceholder("Select folder...").scrollIntoViewIfNeeded();
    await readableScreenshot(page, "settings-custom-folder-refused");

    const folder = mediaFolder(t)("");
    await app.test("dialog", { answer: folder });
    await dialog.getByRole("button", { name: "Choose folder" }).click();
    await until("the picked folder in the field", async () => (await dialog.getByPlaceholder("Select folder...").inputValue()) === folder);
    assert.equal(await error.count(), 0, "an edit clears the refusal");
    await dialog.getByRole("button", { name: "Save" }).click();
    await dialog.waitFor({ state: "detached" });
    const saved = await app.invoke("get_settings");
    assert.equal(saved.save_proxy_locally, true);
    assert.equal(saved.proxy_save_location, "Custom");
    assert.equal(saved.custom_proxy_folder, folder);
  });

  it("keeps the mode, project and AI choice across views after Process Only Mode and a sign-in, and queues with them", async (t) => {
    const { app, page } = await fresh(t);
    const media = mediaFolder(t, { texts: { "again_proxy.mp4": "proxy bytes" } });
    await page.getByRole("button", { name: "Process Only Mode" }).click();
    await page.getByTestId("options-panel").getByText("Offline Mode").waitFor();

    // Signing in inside Settings: the form gives way to the account box, which takes the focus.
    await page.locator("header").getByRole("button", { name: "Sign In" }).click();
    const dialog = page.getByRole("dialog", { name: "Settings" });
    await dialog.getByPlaceholder("Email").fill("demo@vantaclip.test");
    await dialog.getByPlaceholder("Password").fill("demo");
    await dialog.getByPlaceholder("Password").press("Enter");
    await dialog.getByTestId("signed-in-user").waitFor();
    await waitFocus(page, "signed-in-box");
    await dialog.getByRole("button", { name: "Test Connection" }).click();
    const result = dialog.getByTestId("test-result");
    await result.waitFor();
    assert.equal(await result.innerText(), "Connected: the service accepted your sign-in");
    // The header's Sign In that opened the dialog is gone, or goes once the page knows the user (either may
    // come first): Escape leaves the focus on the current view's entry.
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await waitFocus(page, "sidebar-add-files");

    const panel = page.getByTestId("options-panel");
    const mode = panel.getByLabel("Mode", { exact: true });
    await until("the mode list to be enabled", () => mode.isEnabled());
    assert.equal(await mode.inputValue(), "process_only", "the panel started in Process Only");
    await mode.selectOption({ label: "Direct Upload (No Proxy)" });
    await panel.getByLabel("Project", { exact: true }).selectOption({ label: "Demo Project" });
    await panel.getByLabel("Use AI Analysis").check();

    await page.getByTestId("sidebar-uploads").click();
    await page.getByTestId("queue-view").waitFor();
    await page.getByTestId("sidebar-add-files").click();
    await panel.getByLabel("Project", { exact: true }).waitFor();
    assert.equal(await mode.inputValue(), "direct_upload");
    assert.equal(await panel.getByLabel("Project", { exact: true }).inputValue(), DEMO_PROJECT);
    assert.equal(await panel.getByLabel("Use AI Analysis").isChecked(), true);
    await readableScreenshot(page, "add-files-choices-kept");

    await waitDropTarget(page, app, { projectId: DEMO_PROJECT });
    await app.test("drop", { paths: [media("again_proxy.mp4")] });
    const [job] = await until("the dropped file to reach the core", async () => {
      const jobs = await coreJobs(app);
      return jobs.length > 0 && jobs;
    });
    assert.equal(job.processing_mode, "direct_upload");
    assert.equal(job.project_id, DEMO_PROJECT);
    assert.equal(job.process_with_azure, true);
    await page.locator("[data-view=uploads]").waitFor();
  });

  it("tells what a drop left out and why, queues nothing from a view without the drop zone, and keeps the focus on the list", async (t) => {
    const { app, page } = await fresh(t, { signedIn: true });
    const media = mediaFolder(t, { clips: ["a.mp4", "b.mp4"], texts: { "notes.txt": "not a video" } });
    const notice = page.getByTestId("not-queued-notice");

    await page.getByTestId("sidebar-proxy").click();
    await page.getByTestId("queue-view").waitFor();
    await noDropZone(page);
    await app.test("reset");
    await app.test("drop", { paths: [media("a.mp4"), media("notes.txt")] });
    await notice.waitFor();
    let taken = Date.now();
    assert.equal(await notice.getByText("2 files not queued").count(), 1);
    await notice.getByText("Dropped outside Add Files (drop them there to queue them): a.mp4, notes.txt").waitFor();
    assert.deepEqual(await coreJobs(app), [], "the core holds no job");
    assert.deepEqual((await app.test("calls")).filter((call) => call.cmd === "add_files_to_queue"), []);
    await readableScreenshot(page, "drop-outside-notice");

    // On Add Files: the video is queued, the text file and a missing file are named.
    await page.getByTestId("sidebar-add-files").click();
    await page.getByTestId("options-panel").getByLabel("Mode", { exact: true }).selectOption({ label: "Create Proxy Only" });
    await waitDropTarget(page, app);
    const gone = path.join(path.dirname(media("a.mp4")), "gone.mov");
    await dropAgain(app, [media("a.mp4"), media("notes.txt"), gone], taken);
    await card(page, "a.mp4").waitFor();
    await notice.getByText("File not found: gone.mov").waitFor();
    taken = Date.now();
    assert.deepEqual(
      await notice.locator("span").allInnerTexts(),
      ["2 files not queued", "Not a video file: notes.txt", "File not found: gone.mov"],
    );
    assert.deepEqual((await coreJobs(app)).map((job) => path.basename(job.source_path)), ["a.mp4"]);

    // Dropped again with a new file: only the new one is queued.
    await page.getByTestId("sidebar-add-files").click();
    await waitDropTarget(page, app);
    await dropAgain(app, [media("a.mp4"), media("b.mp4")], taken);
    await card(page, "b.mp4").waitFor();
    await notice.getByText("Already in the queue: a.mp4").waitFor();
    assert.equal(await notice.getByText("1 file not queued").count(), 1);
    assert.deepEqual((await coreJobs(app)).map((job) => path.basename(job.source_path)).sort(), ["a.mp4", "b.mp4"]);
    await readableScreenshot(page, "not-queued-notice-reasons");
    await notice.getByRole("button", { name: "Dismiss" }).click();
    await notice.waitFor({ state: "detached" });

    // Removing cards from the keyboard: the focus waits on the list, never on the next card's Remove,
    // so a second Enter removes nothing; Tab goes on into the list. The last card gone, the view's entry.
    const remove = (name) => card(page, name).getByRole("button", { name: "Remove from queue" });
    const [bJob] = (await coreJobs(app)).filter((job) => job.source_path.endsWith("b.mp4"));
    await remove("a.mp4").focus();
    await page.keyboard.press("Enter");
    await card(page, "a.mp4").waitFor({ state: "detached" });
    await waitFocus(page, "job-list");
    await page.keyboard.press("Enter");
    await page.keyboard.press("Tab");
    await until("the focus on b.mp4's Cancel", () =>
      card(page, "b.mp4").getByRole("button", { name: "Cancel", exact: true }).evaluate((button) => button === document.activeElement),
    );
    await page.keyboard.press("Tab");
    await until("the focus on b.mp4's Remove", () => remove("b.mp4").evaluate((button) => button === document.activeElement));
    await page.keyboard.press("Enter");
    await card(page, "b.mp4").waitFor({ state: "detached" });
    await waitFocus(page, "sidebar-proxy");
    assert.deepEqual(await coreJobs(app), []);
    const removes = (await app.test("calls")).filter((call) => call.cmd === "remove_job").map((call) => call.args.jobId);
    assert.equal(removes.filter((id) => id === bJob.id).length, 1, "b.mp4 was removed once, by its own Remove");
    assert.equal(removes.length, 2);
  });

  it("words failures plainly: one prefix and the reason, the whole text in the tooltip", async (t) => {
    const { page } = await fresh(t, { endpoint: CLOSED_PORT });
    await page.getByRole("button", { name: "Sign In to VantaClip" }).click();
    const dialog = page.getByRole("dialog", { name: "Settings" });
    await dialog.getByPlaceholder("Email").fill("demo@vantaclip.test");
    await dialog.getByPlaceholder("Password").fill("demo");
    await dialog.getByRole("button", { name: "Sign In" }).click();
    const error = dialog.getByTestId("sign-in-error");
    await error.waitFor();
    assert.equal(await error.innerText(), "Sign in failed: could not reach the service");
    await readableScreenshot(page, "sign-in-unreachable");
  });

  it("keeps a processed job's proxy file name in view at the window's minimum width, cutting its folders", async (t) => {
    const { app, page } = await fresh(t);
    await page.getByRole("button", { name: "Process Only Mode" }).click();
    const folders = "/media/Client Deliveries 2026/Spring campaign with a long name/Day 03 - second unit/camera B";
    const proxy = `${folders}/interview_take_07_proxy.mp4`;
    await app.test("emit", {
      event: "job-created",
      payload: jobRecord("processed", {
        source_path: `${folders}/interview_take_07.mov`,
        proxy_path: proxy,
        proxy_file_size: 1024 * 1024,
        progress: 100,
        processing_mode: "process_only",
      }),
    });
    await page.getByTestId("sidebar-proxy").click();
    const line = card(page, "interview_take_07.mov").getByTestId("job-proxy-path");
    await line.waitFor();
    assert.equal(await line.getAttribute("title"), proxy, "the whole path in the tooltip");
    const shown = await line.evaluate((element) => {
      const name = element.querySelector("[data-testid=job-proxy-name]");
      const folder = name.previousElementSibling;
      const [box, nameBox] = [element.getBoundingClientRect(), name.getBoundingClientRect()];
      return {
        name: name.textContent,
        nameWhole: name.scrollWidth <= name.clientWidth,
        nameInside: nameBox.right <= box.right + 0.5,
        folderCut: folder.scrollWidth > folder.clientWidth,
      };
    });
    assert.deepEqual(shown, { name: "interview_take_07_proxy.mp4", nameWhole: true, nameInside: true, folderCut: true });
    await readableScreenshot(page, "proxy-path-cut-in-its-folders");
  });

  it("says a dropped folder is a folder, and where to drop files from the welcome screen", async (t) => {
    const { app, page } = await fresh(t);
    const media = mediaFolder(t, { clips: ["a.mp4"] });
    const folder = path.join(path.dirname(media("a.mp4")), "Clips");
    mkdirSync(folder);
    const notice = page.getByTestId("not-queued-notice");

    await page.getByTestId("welcome-screen").waitFor();
    await app.test("drop", { paths: [media("a.mp4")] });
    await notice
      .getByText("Dropped before signing in or choosing Process Only Mode (then drop them on Add Files): a.mp4")
      .waitFor();
    const taken = Date.now();

    await page.getByRole("button", { name: "Process Only Mode" }).click();
    await waitDropTarget(page, app);
    await dropAgain(app, [folder, media("a.mp4")], taken);
    await card(page, "a.mp4").waitFor();
    await notice.getByText("Folder, not a video file (Select Folder adds the videos in one): Clips").waitFor();
    assert.equal(await notice.getByText("Not a video file", { exact: false }).count(), 1, "one line, the folder's");
    await readableScreenshot(page, "dropped-folder-notice");
  });

  it("never shows one project's media count under another's name when the service cannot be reached", async (t) => {
    const { app, page } = await fresh(t, { signedIn: true });
    await page.getByTestId("sidebar-media-browser").click();
    const projects = page.getByTestId("media-browser-view").getByLabel("Project", { exact: true });
    const count = page.getByTestId("media-count");
    await page.getByRole("checkbox", { name: "interview.mov", exact: true }).waitFor();
    assert.equal(await count.innerText(), "2 files");
    await projects.selectOption({ label: "Demo Agency" });
    await page.getByText("No media files in this project").waitFor();

    // The service goes out of reach; the projects come from the cache.
    await page.getByTestId("sidebar-add-files").click();
    const settings = await app.invoke("get_settings");
    await app.invoke("save_settings", { settings: { ...settings, api_endpoint: CLOSED_PORT } });
    await page.getByTestId("sidebar-media-browser").click();
    await page.getByTestId("media-error").waitFor();
    const header = page.getByTestId("project-media-view").getByRole("heading");
    // The media list and the project list are asked for together: the name comes with the latter.
    await page.locator("[data-testid=media-browser-view] select[aria-label=Project]:enabled").waitFor();
    assert.equal(await header.innerText(), "Demo Agency", "back on the project browsed last");
    assert.equal(await count.count(), 0, "no count for a list that could not be read");

    await projects.selectOption({ label: "Demo Project" });
    await header.getByText("Demo Project").waitFor();
    await page.getByTestId("media-error").waitFor();
    assert.equal(await count.count(), 0);
    await readableScreenshot(page, "media-browser-unreachable");
  });

  it("shows the support address at AA contrast in the help", async (t) => {
    const { page } = await fresh(t);
    await page.getByRole("button", { name: "Help" }).click();
    const help = page.getByRole("dialog", { name: "Help" });
    await help.getByTestId("help-nav-troubleshooting").click();
    const link = help.getByRole("link", { name: /^support@/ });
    await link.scrollIntoViewIfNeeded();
    const low = (await lowContrastTexts(page)).filter((entry) => entry.text.startsWith("support@"));
    assert.deepEqual(low, []);
  });
});
