// The page from the keyboard alone, against the real core behind the test
// host, the fake VantaClip service (demo@vantaclip.test / demo; "Demo
// Project") and real ffmpeg: every control is reached with Tab and pressed
// with Enter or Space, and after each press the focus is on the control, on
// what took its place, or on the nearest sensible control of the view, never
// on the page's body. Where a control waits on the service (a test, a list,
// an encode), the service holds the answer while the focus is read.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, rmdirSync, writeFileSync } from "node:fs";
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
  startApp,
  startFakeService,
  until,
  whyNotRunnable,
} from "../harness.mjs";

const missing = await whyNotRunnable(
  ["vantaclip-test-host", "vantaclip-fake-service"],
  ["add_files_to_queue", "start_processing", "queue_downloads", "retry_download", "test_api_connection", "sign_out"],
);
const DEMO_PROJECT = "proj-demo";

/**
 * What holds the focus: "[card name] kind name" for a named control (kind the
 * role or tag), else its test id, else the region's kind and label; "body"
 * when nothing does.
 */
const focused = (page) =>
  page.evaluate(() => {
    const active = document.activeElement;
    if (!active || active === document.body) return "body";
    if (active.dataset.testid && !active.hasAttribute("aria-label")) return active.dataset.testid;
    const kind = active.getAttribute("role") ?? active.tagName.toLowerCase();
    const label = active.getAttribute("aria-label");
    if (!active.matches("button, input, select, textarea, a[href]")) return label ? `${kind} ${label}` : kind;
    const card = active.closest("[data-testid=download-card], [data-testid=job-card]");
    const owner = card ? `${card.dataset.filename ?? card.querySelector("[data-testid=job-name]")?.textContent} ` : "";
    return `${owner}${kind} ${label ?? active.textContent.trim()}`;
  });

/** Waits until the focus is on `expected` (or on one of a list of controls). */
async function focusIs(page, expected) {
  const allowed = [expected].flat();
  let last;
  await until(`the focus on ${allowed.join(" or ")}`, async () => allowed.includes((last = await focused(page)))).catch((error) => {
    throw new Error(`${error.message} (it is on ${last})`);
  });
}

/** Presses Tab (Shift+Tab with `back`) until the focus is on `expected`; fails when it is not reached. */
async function tabTo(page, expected, { back = false } = {}) {
  const seen = [];
  for (let presses = 0; presses < 80; presses++) {
    const now = await focused(page);
    if (now === expected) return;
    seen.push(now);
    await page.keyboard.press(back ? "Shift+Tab" : "Tab");
  }
  throw new Error(`Tab never reached ${expected}: ${seen.join(" > ")}`);
}

/** Reaches a control with Tab and presses Enter on it. */
async function press(page, control) {
  await tabTo(page, control);
  await page.keyboard.press("Enter");
}

describe("the page from the keyboard", { skip: missing ?? false }, () => {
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

  async function fresh(t, { signedIn = true, helpers } = {}) {
    const app = await startApp({ endpoint: service.url, helpers });
    t.after(() => app.stop());
    t.after(() => service.clear());
    if (signedIn) {
      await app.signIn();
      await app.invoke("save_last_used_project", { projectId: DEMO_PROJECT });
    }
    const page = await openPage(browser, app);
    t.after(() => page.context().close());
    if (signedIn) await page.getByTestId("connection-indicator").getByText("Connected").waitFor();
    return { app, page };
  }

  it("adds files with Browse Files and Select Folder, dismisses the notice, starts and pauses the queue", async (t) => {
    const helpers = gatedEncoder(t, service);
    const { app, page } = await fresh(t, { helpers });
    const settings = await app.invoke("get_settings");
    await app.invoke("save_settings", { settings: { ...settings, max_concurrent_jobs: 1 } });
    const first = mediaFolder(t, { clips: ["a.mp4"], texts: { "notes.txt": "not a video" } });
    const second = mediaFolder(t, { clips: ["c.mp4"] });
    await page.getByTestId("options-panel").getByLabel("Project", { exact: true }).waitFor();
    await page.waitForFunction(
      (id) => document.querySelector("[data-testid=options-panel] select[aria-label=Project]")?.value === id,
      DEMO_PROJECT,
    );

    // Browse Files queues the video; the view moves to the queue, and so does the focus, to its entry.
    await app.test("dialog", { answer: [first("a.mp4"), first("notes.txt")] });
    await press(page, "button Browse Files");
    await page.locator("[data-view=proxy]").waitFor();
    await page.getByTestId("not-queued-notice").waitFor();
    await focusIs(page, "sidebar-proxy");

    // The notice's Dismiss takes the notice away: the current view's entry.
    await press(page, "button Dismiss");
    await page.getByTestId("not-queued-notice").waitFor({ state: "detached" });
    await focusIs(page, "sidebar-proxy");

    // Select Folder, from Add Files.
    await tabTo(page, "sidebar-add-files", { back: true });
    await page.keyboard.press("Enter");
    await page.locator("[data-view=add-files]").waitFor();
    await focusIs(page, "sidebar-add-files");
    await app.test("dialog", { answer: path.dirname(second("c.mp4")) });
    await press(page, "button Select Folder");
    await page.locator("[data-testid=job-card]", { hasText: "c.mp4" }).waitFor();
    await focusIs(page, "sidebar-proxy");

    // Start Processing becomes Pause on the same button; the encode is held meanwhile.
    await service.hold(ENCODE_GATE);
    await press(page, "button Start Processing");
    await focusIs(page, "button Pause");
    await until("the encode to be held", async () => (await service.held()) === 1, WORK_GUARD_MS);
    // Pause: the button offers to go on while the encode finishes.
    await page.keyboard.press("Enter");
    await focusIs(page, "button Start Processing");
    await service.release();
    await until("the encoded job to wait paused before its upload", async () =>
      (await app.invoke("get_all_jobs")).some((job) => job.status === "paused"), WORK_GUARD_MS);

    // Start Processing runs the rest; once nothing is left, the disabled button hands the focus to its footer.
    await page.keyboard.press("Enter");
    await until("every job to complete", async () =>
      (await app.invoke("get_all_jobs")).every((job) => job.status === "complete"), WORK_GUARD_MS);
    await page.getByRole("button", { name: "Start Processing" }).and(page.locator(":disabled")).waitFor();
    await focusIs(page, "queue-footer");
    assert.deepEqual(page.pageErrors, []);
  });

  it("refreshes and downloads project media, then retries, cancels and clears in the download queue", async (t) => {
    const { app, page } = await fresh(t);
    const kept = mkdtempSync(path.join(tmpdir(), "vantaclip-downloads-"));
    t.after(() => rmSync(kept, { recursive: true, force: true }));
    const gone = path.join(kept, "soon a file");
    mkdirSync(gone);

    await tabTo(page, "sidebar-media-browser");
    await page.keyboard.press("Enter");
    const interview = page.getByRole("checkbox", { name: "interview.mov", exact: true });
    await interview.waitFor();

    // Refresh waits on the service: the focus waits on the view, then comes back.
    await service.hold({ method: "GET", path: `/api/project/${DEMO_PROJECT}/media`, times: -1 });
    await press(page, "button Refresh");
    await page.getByRole("button", { name: "Refresh" }).and(page.locator(":disabled")).waitFor();
    await focusIs(page, "main");
    await service.clear();
    await focusIs(page, "button Refresh");

    // Download interview.mov into a folder that is a file by the time it runs: it fails.
    await tabTo(page, "checkbox interview.mov");
    await page.keyboard.press("Space");
    await service.hold({ method: "GET", path: `/api/project/${DEMO_PROJECT}/media/*`, times: 1 });
    await app.test("dialog", { answer: gone });
    await press(page, "button Download");
    await until("its download address to be held", async () => (await service.held()) === 1);
    // Its selection went with it: Download has nothing to act on, the focus waits on the view.
    await focusIs(page, "main");
    rmdirSync(gone);
    writeFileSync(gone, "in the folder's place");
    await service.release();

    // b-roll.mp4 downloads into the folder that stays.
    await tabTo(page, "checkbox b-roll.mp4");
    await page.keyboard.press("Space");
    await app.test("dialog", { answer: kept });
    await press(page, "button Download");
    await focusIs(page, "main");

    await tabTo(page, "sidebar-downloads", { back: true });
    await page.keyboard.press("Enter");
    const card = (name) => page.locator(`[data-testid=download-card][data-filename="${name}"]`);
    await card("interview.mov").and(page.locator("[data-status=failed]")).waitFor();
    await card("b-roll.mp4").and(page.locator("[data-status=completed]")).waitFor();

    // Retry: the card waits (its transfer held); the control in Retry's place takes the focus:
    // Cancel while it waits, Pause once the core has started it.
    rmSync(gone);
    mkdirSync(gone);
    await service.hold({ method: "GET", path: `/api/project/${DEMO_PROJECT}/media/*`, times: 1 });
    await press(page, "interview.mov button Retry");
    await focusIs(page, ["interview.mov button Cancel", "interview.mov button Pause"]);
    // Cancel: the card goes; the other card has no controls, so the view's entry takes the focus.
    await press(page, "interview.mov button Cancel");
    await card("interview.mov").waitFor({ state: "detached" });
    await focusIs(page, "sidebar-downloads");
    await service.release();

    // Clear Completed goes with the last completed card: the view's entry again.
    await press(page, "button Clear Completed");
    await card("b-roll.mp4").waitFor({ state: "detached" });
    await focusIs(page, "sidebar-downloads");
    assert.deepEqual(page.pageErrors, []);
  });

  it("loads a share link and downloads from it", async (t) => {
    const { app, page } = await fresh(t, { signedIn: false });
    const folder = mkdtempSync(path.join(tmpdir(), "vantaclip-downloads-"));
    t.after(() => rmSync(folder, { recursive: true, force: true }));
    await press(page, "button Download from Shared Link");
    await page.getByTestId("shared-link-view").waitFor();
    await tabTo(page, "input Share link");
    await page.keyboard.type("demo-share");

    await service.hold({ method: "GET", path: "/api/media/shared", times: -1 });
    await press(page, "button Load");
    await until("the link to be held", async () => (await service.held()) >= 1);
    await focusIs(page, "main");
    await service.clear();
    await focusIs(page, "button Load");

    await tabTo(page, "checkbox interview.mov");
    await page.keyboard.press("Space");
    await app.test("dialog", { answer: folder });
    await press(page, "button Download");
    await until("the download to be queued", async () => (await app.invoke("get_download_jobs")).length === 1);
    await focusIs(page, "main");
    assert.deepEqual(page.pageErrors, []);
  });

  it("tests the connection and signs out in Settings, which stays open", async (t) => {
    const { page } = await fresh(t);
    await press(page, "button Settings");
    const dialog = page.getByRole("dialog", { name: "Settings" });
    await dialog.getByTestId("signed-in-box").waitFor();

    await service.hold({ method: "GET", path: "/api/auth", times: -1 });
    await press(page, "button Test Connection");
    await dialog.getByRole("button", { name: "Test Connection" }).and(page.locator(":disabled")).waitFor();
    await focusIs(page, "dialog Settings");
    await service.clear();
    await dialog.getByTestId("test-result").waitFor();
    await focusIs(page, "button Test Connection");

    await tabTo(page, "button Sign Out", { back: true });
    await page.keyboard.press("Enter");
    await dialog.getByPlaceholder("Password").waitFor();
    await focusIs(page, "input Email");
    assert.equal(await dialog.count(), 1, "the dialog stays open");
    assert.deepEqual(page.pageErrors, []);
  });
});
