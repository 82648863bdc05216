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
  focusRing,
  gatedEncoder,
  launchBrowser,
  mediaFolder,
  openPage,
  reload,
  startApp,
  startFakeService,
  until,
  whyNotRunnable,
} from "../harness.mjs";
import { focused, focusIs, press, tabTo } from "../keys.mjs";

const missing = await whyNotRunnable(
  ["vantaclip-test-host", "vantaclip-fake-service"],
  ["add_files_to_queue", "start_processing", "queue_downloads", "retry_download", "test_api_connection", "sign_out"],
);
const DEMO_PROJECT = "proj-demo";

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

    // Select Folder, from Add Files: a folder without videos is named as such, and nothing is queued.
    await tabTo(page, "sidebar-add-files", { back: true });
    await page.keyboard.press("Enter");
    await page.locator("[data-view=add-files]").waitFor();
    await focusIs(page, "sidebar-add-files");
    const noVideos = mediaFolder(t, { texts: { "readme.txt": "no videos here" } });
    await app.test("dialog", { answer: path.dirname(noVideos("readme.txt")) });
    await press(page, "button Select Folder");
    const notice = page.getByTestId("not-queued-notice");
    await notice.getByText("No video files in the chosen folder").waitFor();
    await focusIs(page, "button Select Folder");
    assert.equal((await app.invoke("get_all_jobs")).length, 1);
    await app.test("dialog", { answer: path.dirname(second("c.mp4")) });
    await press(page, "button Select Folder");
    await page.locator("[data-testid=job-card]", { hasText: "c.mp4" }).waitFor();
    await focusIs(page, "sidebar-proxy");
    await notice.waitFor({ state: "detached" });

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
    // Cancel: the card goes; the focus waits on the list, never on another download's control.
    await press(page, "interview.mov button Cancel");
    await card("interview.mov").waitFor({ state: "detached" });
    await focusIs(page, "list Downloads");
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

  it("keeps the focus on a resumed job whose card leaves the Upload Queue and comes back, never on another job's control", async (t) => {
    const { app, page } = await fresh(t);
    // Names of their own: the service keeps what the other flows uploaded.
    const media = mediaFolder(t, { clips: ["kept.mp4", "resumed.mp4"] });
    const coreJob = async (name) => (await app.invoke("get_all_jobs")).find((job) => job.source_path.endsWith(name));
    await page.waitForFunction(
      (id) => document.querySelector("[data-testid=options-panel] select[aria-label=Project]")?.value === id,
      DEMO_PROJECT,
    );
    // kept.mp4 is uploaded first: its card offers Open in browser and Remove from queue.
    await app.test("dialog", { answer: [media("kept.mp4")] });
    await press(page, "button Browse Files");
    await page.locator("[data-view=proxy]").waitFor();
    await press(page, "button Start Processing");
    await until("kept.mp4 to be uploaded", async () => (await coreJob("kept.mp4"))?.status === "complete", WORK_GUARD_MS);

    // resumed.mp4 is encoded and its upload held at its first part.
    await service.hold({ method: "PUT", path: "/upload/*" });
    await tabTo(page, "sidebar-add-files", { back: true });
    await page.keyboard.press("Enter");
    await page.locator("[data-view=add-files]").waitFor();
    // The view says all is done; Add More Files goes back to adding.
    await press(page, "button Add More Files");
    await page.getByTestId("drop-zone").waitFor();
    await app.test("dialog", { answer: [media("resumed.mp4")] });
    await press(page, "button Browse Files");
    await page.locator("[data-view=proxy]").waitFor();
    // Started by the core's command: its queue may still be winding down from
    // kept.mp4, and then it takes the new job itself (the first flow presses
    // Start Processing from the keyboard).
    await app.invoke("start_processing");
    await until("resumed.mp4's first part to be held", async () => (await service.held()) === 1, WORK_GUARD_MS);
    await tabTo(page, "sidebar-uploads", { back: true });
    await page.keyboard.press("Enter");
    const uploads = page.locator("[data-view=uploads]");
    const jobCard = (name) => uploads.locator("[data-testid=job-card]", { hasText: name });
    await jobCard("resumed.mp4").and(page.locator("[data-status=uploading]")).waitFor();
    await jobCard("kept.mp4").getByRole("button", { name: "Open in browser" }).waitFor();
    await tabTo(page, "resumed.mp4 button Pause upload");

    // From here on, every place the focus lands is noted.
    await page.evaluate(() => {
      window.__landings = [];
      document.addEventListener("focusin", (event) => {
        const card = event.target.closest?.("[data-testid=job-card]");
        const label = event.target.getAttribute?.("aria-label") ?? event.target.tagName;
        window.__landings.push(card ? `${card.querySelector("[data-testid=job-name]")?.textContent} ${label}` : label);
      });
    });

    // Pause: Resume takes its place on the same card.
    await page.keyboard.press("Enter");
    await focusIs(page, "resumed.mp4 button Resume upload");
    await until("the core to store the pause", async () => (await coreJob("resumed.mp4")).status === "paused");

    // Resume: the job waits in line again, so its card leaves the Upload Queue; the focus waits on the list.
    await page.keyboard.press("Enter");
    await jobCard("resumed.mp4").waitFor({ state: "detached" });
    await focusIs(page, "list Jobs");
    assert.equal((await coreJob("resumed.mp4")).status, "pending");
    await page.keyboard.press("Enter");

    // The held part goes through: the upload goes on, its card comes back, and the focus follows it.
    await service.release();
    await focusIs(page, ["resumed.mp4 button Pause upload", "resumed.mp4 button Open in browser"]);
    await until("resumed.mp4 to be uploaded", async () => (await coreJob("resumed.mp4")).status === "complete", WORK_GUARD_MS);
    await focusIs(page, "resumed.mp4 button Open in browser");

    // Enter once more acts on resumed.mp4, the job the user chose: kept.mp4 is still there, its page never opened.
    await page.keyboard.press("Enter");
    await until("a page to be opened", async () => (await app.test("opened")).length === 1);
    const [kept, resumed] = [await coreJob("kept.mp4"), await coreJob("resumed.mp4")];
    assert.deepEqual(
      (await app.test("opened")).map((url) => url.split("/").at(-1)),
      [resumed.media_id],
      "only resumed.mp4's page was opened",
    );
    assert.equal(kept.status, "complete");
    assert.equal(await jobCard("kept.mp4").count(), 1);
    const landings = await page.evaluate(() => window.__landings);
    assert.deepEqual(landings.filter((place) => place.startsWith("kept.mp4")), [], `the focus landed on: ${landings.join(" > ")}`);
    assert.deepEqual(page.pageErrors, []);
  });

  it("works the account menu from the keyboard: arrows, Home and End move, Escape and Tab close, a choice returns to its button", async (t) => {
    const { app, page } = await fresh(t);
    // The accounts are stored once the core has asked who the user is, as a sign-in in Settings does.
    await app.invoke("get_user_info");
    await reload(page);
    const switcher = page.getByTestId("account-switcher");
    const expanded = () => switcher.locator("button[aria-haspopup=menu]").getAttribute("aria-expanded");
    await switcher.getByRole("button", { name: "Demo Studio" }).waitFor();
    await tabTo(page, "button Demo Studio");

    // Opened on the active account; the arrows wrap, Home and End go to the ends.
    await page.keyboard.press("Enter");
    await focusIs(page, "menuitemradio Demo Studio");
    assert.equal(await expanded(), "true");
    for (const [key, item] of [
      ["ArrowDown", "Demo Agency"],
      ["ArrowDown", "Demo Studio"],
      ["ArrowUp", "Demo Agency"],
      ["Home", "Demo Studio"],
      ["End", "Demo Agency"],
    ]) {
      await page.keyboard.press(key);
      await focusIs(page, `menuitemradio ${item}`);
    }

    // Escape closes it, back on its button.
    await page.keyboard.press("Escape");
    await switcher.getByRole("menu").waitFor({ state: "detached" });
    await focusIs(page, "button Demo Studio");
    assert.equal(await expanded(), "false");

    // Tab closes it and goes on from its button.
    await page.keyboard.press("ArrowDown");
    await focusIs(page, "menuitemradio Demo Studio");
    await page.keyboard.press("Tab");
    await switcher.getByRole("menu").waitFor({ state: "detached" });
    assert.equal(await expanded(), "false");
    const next = await focused(page);
    assert.ok(next !== "body" && next !== "button Demo Studio" && !next.startsWith("menuitemradio"), `the focus went on to ${next}`);
    await tabTo(page, "button Demo Studio", { back: true });

    // The focused item is ringed at 3:1 or more against what lies on either side of its ring.
    await page.keyboard.press("Enter");
    for (const [key, item] of [
      ["Home", "Demo Studio"],
      ["End", "Demo Agency"],
    ]) {
      await page.keyboard.press(key);
      await focusIs(page, `menuitemradio ${item}`);
      const ring = await focusRing(page);
      assert.equal(ring.style, "solid", `${item}'s ring`);
      assert.ok(ring.width >= 2, `${item}'s ring of ${ring.width} px`);
      assert.ok(ring.within >= 3 && ring.without >= 3, `${item}'s ring at ${ring.within}:1 within, ${ring.without}:1 without`);
    }

    // Enter, or Space, on the account in use closes the menu back to its button; nothing is switched.
    for (const key of ["Enter", "Space"]) {
      await page.keyboard.press("Home");
      await focusIs(page, "menuitemradio Demo Studio");
      await page.keyboard.press(key);
      await switcher.getByRole("menu").waitFor({ state: "detached" });
      await focusIs(page, "button Demo Studio");
      if (key === "Enter") await page.keyboard.press("Enter");
    }
    assert.equal((await app.test("calls")).filter((call) => call.cmd === "switch_account").length, 0);

    // A choice switches the account; the menu closes and the focus is back on its button.
    await page.keyboard.press("Enter");
    await focusIs(page, "menuitemradio Demo Studio");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    await focusIs(page, "button Demo Agency");
    assert.equal(await switcher.getByRole("menu").count(), 0);
    const settings = await app.invoke("get_settings");
    assert.equal(settings.accounts.find((account) => account.id === settings.active_account_id)?.name, "Demo Agency");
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

    assert.equal(await dialog.getByTestId("test-result").innerText(), "Connected: the service accepted your sign-in");
    await tabTo(page, "button Sign Out", { back: true });
    await page.keyboard.press("Enter");
    await dialog.getByPlaceholder("Password").waitFor();
    await focusIs(page, "input Email");
    assert.equal(await dialog.count(), 1, "the dialog stays open");
    // What the test said of the session it was made in is no longer shown.
    await dialog.getByTestId("test-result").waitFor({ state: "detached" });
    assert.deepEqual(page.pageErrors, []);
  });
});
