// The media browser, share links and the download queue against the real core
// and the fake VantaClip service: files picked on the page end in the chosen
// folder byte for byte. The fake runs with four extra 512 KiB clips in "Demo
// Project"; a flow that watches, pauses or cancels running downloads has the
// fake hold their bodies part-way until it releases them.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import {
  launchBrowser,
  openPage,
  recordEvents,
  reload,
  screenshot,
  startApp,
  startFakeService,
  until,
  whyNotRunnable,
} from "../harness.mjs";

const DOWNLOAD_COMMANDS = [
  "get_project_media",
  "resolve_share_link",
  "queue_downloads",
  "queue_shared_downloads",
  "start_downloads",
  "pause_download",
  "resume_download",
  "retry_download",
  "cancel_download",
  "get_download_jobs",
  "clear_pending_downloads",
  "clear_completed_downloads",
];

const missing = await whyNotRunnable(["vantaclip-test-host", "vantaclip-fake-service"], DOWNLOAD_COMMANDS);

// The fake's files (see vantaclip-fake-service --extra-media): the test
// support's xorshift pattern, so a piece written at a wrong offset shows.
function clipBytes(seed) {
  const bytes = Buffer.alloc(512 * 1024);
  let x = seed >>> 0;
  for (let i = 0; i < bytes.length; i++) {
    x = (x ^ (x << 13)) >>> 0;
    x = (x ^ (x >>> 17)) >>> 0;
    x = (x ^ (x << 5)) >>> 0;
    bytes[i] = x & 0xff;
  }
  return bytes;
}
function demoClip(size) {
  const bytes = Buffer.alloc(size);
  for (let i = 0; i < size; i++) bytes[i] = (i * 31 + 7) % 256;
  return bytes;
}
const INTERVIEW = demoClip(256 * 1024);
const B_ROLL = demoClip(128 * 1024);
const ALL_NAMES = ["b-roll.mp4", "clip-01.mov", "clip-02.mov", "clip-03.mov", "clip-04.mov", "interview.mov"];
// Where a held body stops: what a transfer held part-way has received.
const HELD_BYTES = 64 * 1024;

async function cards(page) {
  return page.$$eval("[data-testid=download-card]", (all) =>
    all.map((card) => ({ name: card.dataset.filename, status: card.dataset.status })),
  );
}

function card(page, name) {
  return page.locator(`[data-testid=download-card][data-filename="${name}"]`);
}

async function waitStatus(page, name, status, timeout) {
  await until(`${name} ${status}`, async () => (await card(page, name).getAttribute("data-status", { timeout: 1000 }).catch(() => null)) === status, timeout);
}

async function shownNames(page) {
  return page.$$eval("[data-testid=media-card]", (all) => all.map((c) => c.getAttribute("aria-label")));
}

function mediaCard(page, name) {
  return page.getByRole("checkbox", { name, exact: true });
}

describe("media browser and download queue", { skip: missing ?? false }, () => {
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

  async function fresh(t, { signIn = true } = {}) {
    const app = await startApp({ endpoint: service.url });
    t.after(() => app.stop());
    t.after(() => service.clear());
    if (signIn) await app.signIn();
    const page = await openPage(browser, app);
    t.after(() => page.context().close());
    page.consoleLines = [];
    page.on("console", (message) => page.consoleLines.push(message.text()));
    const folder = mkdtempSync(path.join(tmpdir(), "vantaclip-downloads-"));
    t.after(() => rmSync(folder, { recursive: true, force: true }));
    return { app, page, folder };
  }

  /** Shows the media browser and waits for the fresh media list (a selection made earlier would be emptied by it). */
  async function openProjectMedia(app, page) {
    const lists = async () => (await app.test("calls")).filter((call) => call.cmd === "get_project_media").length;
    const before = await lists();
    await page.getByTestId("sidebar-media-browser").click();
    await until("the media list to be asked for", async () => (await lists()) > before);
    await until(
      "the media list",
      async () => (await page.getByTestId("spinner").count()) === 0 && (await page.getByTestId("media-grid").count()) === 1,
    );
    await page.getByRole("combobox").filter({ hasText: "Demo Project" }).waitFor();
  }

  async function startCalls(app) {
    return (await app.test("calls")).filter((call) => call.cmd === "start_downloads").length;
  }

  /** The next `count` file transfers stop after HELD_BYTES of their bodies until `service.release()`. */
  async function holdTransfers(count) {
    await service.holdBody({ path: "/files/*", after: HELD_BYTES, times: count });
  }

  /** The range requests for a media item's original file: ["bytes=N-", ...]. */
  async function rangesAsked(mediaId) {
    return (await service.requests())
      .filter((r) => r.method === "GET" && r.path === `/files/${mediaId}/original` && r.headers.Range)
      .map((r) => r.headers.Range);
  }

  it("lists, searches, sorts and selects project media, then downloads three at a time into the picked folder", async (t) => {
    const { app, page, folder } = await fresh(t);
    await openProjectMedia(app, page);
    assert.equal(await page.getByRole("heading", { name: "Demo Project" }).count(), 1);
    assert.equal(await page.getByTestId("media-count").innerText(), "6 files");
    assert.deepEqual(await shownNames(page), ALL_NAMES);

    // A list that could not be read has nothing for Select All; read again, it has.
    const selectAll = page.getByRole("button", { name: "Select All" });
    await service.reply({ method: "GET", path: "/api/project/proj-demo/media", status: 500 });
    await page.getByRole("button", { name: "Refresh" }).click();
    await page.getByTestId("media-error").waitFor();
    assert.equal(await selectAll.isDisabled(), true, "nothing shown to select");
    await page.getByRole("button", { name: "Try Again" }).click();
    await page.getByTestId("media-grid").waitFor();
    assert.equal(await selectAll.isEnabled(), true);

    await page.getByRole("searchbox").fill("CLIP");
    await until("the search", async () => (await shownNames(page)).length === 4);
    assert.equal(await page.getByTestId("media-count").innerText(), "4 of 6 files");
    await page.getByRole("searchbox").fill("nothing");
    await page.getByText('No files match "nothing"').waitFor();
    assert.equal(await selectAll.isDisabled(), true, "no file shown");
    await page.getByRole("searchbox").fill("");

    await page.getByRole("button", { name: "Sort A-Z" }).click();
    await page.getByRole("button", { name: "Sort Z-A" }).waitFor();
    assert.deepEqual(await shownNames(page), [...ALL_NAMES].reverse());

    // Proxy: the items without one are greyed and skipped by Select All; the selection survives the type switch.
    await page.getByLabel("Download type").selectOption("proxy");
    const broll = mediaCard(page, "b-roll.mp4");
    assert.equal(await broll.getAttribute("data-available"), "false");
    assert.equal(await broll.getAttribute("title"), "No proxy available");
    await broll.click({ force: true });
    await page.getByRole("button", { name: "Select All" }).click();
    assert.equal(await page.getByTestId("selected-count").innerText(), "3 selected");
    await page.getByLabel("Download type").selectOption("original");
    assert.equal(await page.getByTestId("selected-count").innerText(), "3 selected");
    await page.getByRole("button", { name: "Clear", exact: true }).click();
    assert.equal(await page.getByTestId("selected-count").count(), 0);

    await page.getByRole("searchbox").fill("clip");
    await page.getByRole("button", { name: "Select All" }).click();
    await page.getByRole("searchbox").fill("");
    await mediaCard(page, "interview.mov").click();
    assert.equal(await page.getByTestId("selected-count").innerText(), "5 selected");
    await screenshot(page, "media-browser");

    // A cancelled picker queues nothing and keeps the selection.
    await page.getByRole("button", { name: "Download", exact: true }).click();
    await until("the picker", async () => (await app.test("dialogs")).length === 1);
    const [pickerArgs] = await app.test("dialogs");
    assert.equal(pickerArgs.directory, true);
    assert.equal(pickerArgs.multiple, false);
    assert.equal(pickerArgs.title, "Select Download Destination");
    assert.equal(await page.getByTestId("selected-count").innerText(), "5 selected");
    assert.equal((await app.test("calls")).filter((call) => call.cmd === "queue_downloads").length, 0);

    const recorder = await recordEvents(app);
    t.after(() => recorder.close());
    // The three that start first are held part-way: three run and two wait until the release.
    await holdTransfers(3);
    await app.test("dialog", { answer: folder });
    await page.getByRole("button", { name: "Download", exact: true }).click();
    await until("the selection to empty", async () => (await page.getByTestId("selected-count").count()) === 0);

    await page.getByTestId("sidebar-downloads").click();
    await page.getByRole("heading", { name: "Download Queue" }).waitFor();
    await until("three running, two waiting", async () => {
      const statuses = (await cards(page)).map((c) => c.status);
      return statuses.filter((s) => s === "downloading").length === 3 && statuses.filter((s) => s === "pending").length === 2;
    });
    await until("the three transfers to be held", async () => (await service.held()) === 3);
    assert.equal(await page.getByTestId("download-summary").innerText(), "3 downloading, 2 pending");
    assert.equal(await page.getByTestId("badge-downloads").innerText(), "5");
    await screenshot(page, "download-queue-running");
    await service.release();

    await until("every download to complete", async () => (await cards(page)).every((c) => c.status === "completed"), 90_000);
    assert.equal(await page.getByTestId("download-summary").innerText(), "5 files");
    for (let n = 1; n <= 4; n++) {
      assert.ok(readFileSync(path.join(folder, `clip-0${n}.mov`)).equals(clipBytes(n)), `clip-0${n}.mov differs`);
    }
    assert.ok(readFileSync(path.join(folder, "interview.mov")).equals(INTERVIEW), "interview.mov differs");
    await screenshot(page, "download-queue-completed");

    // The core never ran more than three at once; the page answered each "download:check-queue" with one start.
    const running = new Set();
    let most = 0;
    for (const event of recorder.events.filter((e) => e.name === "download:status")) {
      if (event.payload.status === "downloading") running.add(event.payload.id);
      else running.delete(event.payload.id);
      most = Math.max(most, running.size);
    }
    assert.equal(most, 3);
    // One "download:check-queue" per ended download (the last may reach this recorder after the page).
    const checks = await until("a check for each download", () => {
      const count = recorder.events.filter((e) => e.name === "download:check-queue").length;
      return count === 5 && count;
    });
    await until("a start for each check", async () => (await startCalls(app)) === 1 + checks);

    await page.getByRole("button", { name: "Clear Completed" }).click();
    await page.getByText("No downloads").waitFor();
    await page.getByText("Use Browse Media to select files for download").waitFor();
    assert.deepEqual(await app.invoke("get_download_jobs"), []);

    // Another project: its own (empty) media list under its name.
    await openProjectMedia(app, page);
    await page.getByRole("combobox").filter({ hasText: "Demo Project" }).selectOption({ label: "Demo Agency" });
    await page.getByRole("heading", { name: "Demo Agency" }).waitFor();
    await page.getByText("No media files in this project").waitFor();
    assert.equal(await page.getByTestId("media-count").innerText(), "0 files");
    assert.deepEqual(page.pageErrors, []);
  });

  it("Pause All stops the whole queue, running and waiting, and Resume All finishes every file", async (t) => {
    const { app, page, folder } = await fresh(t);
    await openProjectMedia(app, page);
    await page.getByRole("button", { name: "Select All" }).click();
    assert.equal(await page.getByTestId("selected-count").innerText(), "6 selected");
    // The three that start are held part-way: Pause All lands while they run.
    await holdTransfers(3);
    await app.test("dialog", { answer: folder });
    await page.getByRole("button", { name: "Download", exact: true }).click();
    await until("the selection to empty", async () => (await page.getByTestId("selected-count").count()) === 0);

    await page.getByTestId("sidebar-downloads").click();
    await until("three running, three waiting", async () => {
      const statuses = (await cards(page)).map((c) => c.status);
      return statuses.filter((s) => s === "downloading").length === 3 && statuses.filter((s) => s === "pending").length === 3;
    });
    await until("the three transfers to be held", async () => (await service.held()) === 3);
    const running = (await app.invoke("get_download_jobs")).filter((job) => job.status === "downloading");
    const startsBefore = await startCalls(app);
    await page.getByRole("button", { name: "Pause All" }).click();
    await until("every card paused", async () => (await cards(page)).every((c) => c.status === "paused"));
    assert.equal(await page.getByTestId("download-summary").innerText(), "6 files");
    // Each stopped transfer asks the page to start the next jobs: the page
    // does, and the core finds nothing waiting.
    await until("a start for each stopped transfer", async () => (await startCalls(app)) >= startsBefore + 3);
    const stopped = await app.invoke("get_download_jobs");
    assert.deepEqual(stopped.map((job) => job.status), Array(6).fill("paused"));
    assert.equal(await page.getByRole("button", { name: "Pause All" }).count(), 0);
    await screenshot(page, "download-queue-paused-all");
    // The held bodies go on only to clients that have gone.
    await service.release();

    await page.getByRole("button", { name: "Resume All" }).click();
    await until("every download to complete", async () => (await cards(page)).every((c) => c.status === "completed"), 90_000);
    // The three stopped part-way went on from their part files.
    for (const job of running) assert.deepEqual(await rangesAsked(job.media_id), [`bytes=${HELD_BYTES}-`], job.filename);
    for (let n = 1; n <= 4; n++) {
      assert.ok(readFileSync(path.join(folder, `clip-0${n}.mov`)).equals(clipBytes(n)), `clip-0${n}.mov differs`);
    }
    assert.ok(readFileSync(path.join(folder, "interview.mov")).equals(INTERVIEW), "interview.mov differs");
    assert.ok(readFileSync(path.join(folder, "b-roll.mp4")).equals(B_ROLL), "b-roll.mp4 differs");
    assert.deepEqual(page.pageErrors, []);
  });

  it("pauses and resumes from the part file, cancels, retries a failure and clears the waiting jobs", async (t) => {
    const { app, page, folder } = await fresh(t);
    const other = path.join(folder, "other");
    mkdirSync(other);
    // The service refuses clip-02's file once.
    await service.reply({ method: "GET", path: "/files/c11a0000-0000-4000-8000-000000000002/original" });
    const recorder = await recordEvents(app);
    t.after(() => recorder.close());
    await openProjectMedia(app, page);

    async function download(names, destination) {
      for (const name of names) await mediaCard(page, name).click();
      await app.test("dialog", { answer: destination });
      await page.getByRole("button", { name: "Download", exact: true }).click();
      await until("the selection to empty", async () => (await page.getByTestId("selected-count").count()) === 0);
    }

    await download(["clip-02.mov"], folder);
    await page.getByTestId("sidebar-downloads").click();
    await waitStatus(page, "clip-02.mov", "failed", 60_000);
    const failure = card(page, "clip-02.mov").getByTestId("download-error");
    assert.match(await failure.innerText(), /^Server returned error: 500 /);
    assert.equal(await card(page, "clip-02.mov").getByTestId("download-size").innerText(), "Failed");

    // The three clips are held part-way until the pause and the cancel have landed; the other two wait.
    await openProjectMedia(app, page);
    await holdTransfers(3);
    await download(["clip-01.mov", "clip-03.mov", "clip-04.mov"], folder);
    await download(["interview.mov", "b-roll.mp4"], other);
    await page.getByTestId("sidebar-downloads").click();
    for (const name of ["clip-01.mov", "clip-03.mov", "clip-04.mov"]) await waitStatus(page, name, "downloading");
    await waitStatus(page, "interview.mov", "pending");
    await waitStatus(page, "b-roll.mp4", "pending");
    await until("the three transfers to be held", async () => (await service.held()) === 3);
    await screenshot(page, "download-queue-controls");

    await page.getByRole("button", { name: "Clear Pending" }).click();
    await until("the waiting cards to go", async () => (await cards(page)).length === 4);
    assert.equal((await app.invoke("get_download_jobs")).filter((job) => job.status === "pending").length, 0);

    // Pause clip-01 part-way: its part file (named with the start of its job id) stays with what arrived.
    const jobs = await app.invoke("get_download_jobs");
    const partOf = (name) => {
      const job = jobs.find((j) => j.filename === name && path.dirname(j.destination_path) === folder);
      return path.join(folder, `${name}.${job.id.slice(0, 8)}.part`);
    };
    await until("clip-01 under way", () => existsSync(partOf("clip-01.mov")) && statSync(partOf("clip-01.mov")).size === HELD_BYTES);
    await card(page, "clip-01.mov").getByRole("button", { name: "Pause" }).click();
    await waitStatus(page, "clip-01.mov", "paused");
    const held = statSync(partOf("clip-01.mov")).size;
    assert.equal(held, HELD_BYTES, `part file of ${held} bytes`);
    assert.equal(existsSync(path.join(folder, "clip-01.mov")), false);
    await card(page, "clip-01.mov").getByRole("button", { name: "Resume" }).waitFor();

    // Cancel clip-03 while it runs: the card goes, the core drops its part file.
    await card(page, "clip-03.mov").getByRole("button", { name: "Cancel" }).click();
    await until("clip-03's card to go", async () => (await card(page, "clip-03.mov").count()) === 0);
    await until("clip-03's part file to go", () => !existsSync(partOf("clip-03.mov")));
    // clip-04 goes on; the other two held bodies go only to clients that have gone.
    await service.release();

    const clip01 = (await app.invoke("get_download_jobs")).find((job) => job.filename === "clip-01.mov");
    const pausedAt = recorder.events.findIndex(
      (e) => e.name === "download:status" && e.payload.id === clip01.id && e.payload.status === "paused",
    );
    assert.ok(pausedAt >= 0);
    await card(page, "clip-01.mov").getByRole("button", { name: "Resume" }).click();
    await waitStatus(page, "clip-01.mov", "completed", 60_000);
    assert.ok(readFileSync(path.join(folder, "clip-01.mov")).equals(clipBytes(1)), "clip-01.mov differs");
    const firstAfter = recorder.events
      .slice(pausedAt)
      .find((e) => e.name === "download:progress" && e.payload.id === clip01.id);
    assert.ok(firstAfter && firstAfter.payload.bytes_downloaded > held, "the resumed transfer went on from the part file");
    assert.deepEqual(await rangesAsked(clip01.media_id), [`bytes=${held}-`]);

    // Retry, now that the service gives the file: the card waits again, then completes.
    await card(page, "clip-02.mov").getByRole("button", { name: "Retry" }).click();
    await until("clip-02 to leave failed", async () => (await card(page, "clip-02.mov").getAttribute("data-status")) !== "failed");
    await waitStatus(page, "clip-02.mov", "completed", 60_000);
    assert.ok(readFileSync(path.join(folder, "clip-02.mov")).equals(clipBytes(2)), "clip-02.mov differs");
    await waitStatus(page, "clip-04.mov", "completed", 60_000);
    assert.ok(readFileSync(path.join(folder, "clip-04.mov")).equals(clipBytes(4)), "clip-04.mov differs");
    assert.equal(existsSync(path.join(folder, "clip-03.mov")), false);
    assert.deepEqual(page.pageErrors, []);
  });

  it("never replaces a file in the folder: a taken name gets the next free one, and the card names the file that is there", async (t) => {
    const { app, page, folder } = await fresh(t);
    const theirs = { "interview.mov": "the user's own interview", "interview (2).mov": "made while the download ran" };
    writeFileSync(path.join(folder, "interview.mov"), theirs["interview.mov"]);
    await openProjectMedia(app, page);
    await holdTransfers(1);
    await mediaCard(page, "interview.mov").click();
    await app.test("dialog", { answer: folder });
    await page.getByRole("button", { name: "Download", exact: true }).click();
    await until("the selection to empty", async () => (await page.getByTestId("selected-count").count()) === 0);

    // Queued beside a file of that name: it will be saved as the next free one.
    await page.getByTestId("sidebar-downloads").click();
    await waitStatus(page, "interview.mov", "downloading");
    const saved = card(page, "interview.mov").getByTestId("download-saved-as");
    await until("the name it is saved under", async () => (await saved.textContent().catch(() => null)) === "Saving as interview (2).mov");
    await until("the transfer to be held", async () => (await service.held()) === 1);

    // That name is taken too before it ends: it ends under the next one, and the card says so.
    writeFileSync(path.join(folder, "interview (2).mov"), theirs["interview (2).mov"]);
    await service.release();
    await waitStatus(page, "interview.mov", "completed", 60_000);
    const finalName = path.join(folder, "interview (3).mov");
    await until("the saved name", async () => (await saved.textContent()) === "Saved as interview (3).mov");
    assert.equal(await saved.getAttribute("title"), finalName);
    assert.ok(readFileSync(finalName).equals(INTERVIEW), "interview (3).mov differs");
    for (const [name, text] of Object.entries(theirs)) assert.equal(readFileSync(path.join(folder, name), "utf8"), text, name);
    await screenshot(page, "download-saved-under-free-name");

    // The core's list says the same after a reload.
    await reload(page);
    await page.getByTestId("sidebar-downloads").click();
    await saved.waitFor();
    assert.equal(await saved.textContent(), "Saved as interview (3).mov");
    assert.equal(await saved.getAttribute("title"), finalName);
    assert.deepEqual(page.pageErrors, []);
  });

  it("browses a share link without signing in, filters it, greys what the type lacks and downloads", async (t) => {
    const { app, page, folder } = await fresh(t, { signIn: false });
    await page.getByRole("button", { name: "Download from Shared Link" }).click();
    const view = page.getByTestId("shared-link-view");
    await view.getByText("Paste a share link above to view shared files or sign in to view projects.").waitFor();
    const field = view.getByPlaceholder("Paste share link or token...");
    await field.fill("https://app.vantaclip.test/share?token=demo-share&utm=mail");
    await field.press("Enter");
    await view.getByTestId("media-grid").waitFor();
    assert.deepEqual(await shownNames(page), ["interview.mov", "b-roll.mp4"]);
    assert.equal(await view.getByTestId("shared-count").innerText(), "2 shared files");

    await view.getByRole("button", { name: "Filter images" }).click();
    assert.deepEqual(await shownNames(page), []);
    assert.equal(await view.getByTestId("shared-count").innerText(), "0 of 2 files");
    assert.equal(await view.getByRole("button", { name: "Select All" }).isDisabled(), true, "no file shown");
    await view.getByRole("button", { name: "Filter images" }).click();
    await view.getByRole("button", { name: "Filter videos" }).click();
    assert.deepEqual(await shownNames(page), ["interview.mov", "b-roll.mp4"]);
    await view.getByRole("searchbox").fill("roll");
    assert.deepEqual(await shownNames(page), ["b-roll.mp4"]);
    assert.equal(await view.getByTestId("shared-count").innerText(), "1 of 2 files");
    await view.getByRole("searchbox").fill("");
    await view.getByRole("button", { name: "Filter videos" }).click();

    await view.getByRole("button", { name: "Select All" }).click();
    assert.equal(await view.getByTestId("selected-count").innerText(), "2 selected");
    await view.getByLabel("Download type").selectOption("proxy");
    assert.equal(await view.getByTestId("selected-count").innerText(), "1 selected", "b-roll has no proxy");
    const broll = mediaCard(page, "b-roll.mp4");
    assert.equal(await broll.getAttribute("data-available"), "false");
    assert.equal(await broll.getAttribute("title"), "No proxy available");
    await screenshot(page, "shared-link");
    await view.getByLabel("Download type").selectOption("original");
    await view.getByRole("button", { name: "Select All" }).click();
    await view.getByRole("button", { name: "Select All" }).click();
    assert.equal(await view.getByTestId("selected-count").innerText(), "2 selected");

    await app.test("dialog", { answer: folder });
    await view.getByRole("button", { name: "Download", exact: true }).click();
    await until("the selection to empty", async () => (await view.getByTestId("selected-count").count()) === 0);
    const queued = (await app.test("calls")).find((call) => call.cmd === "queue_shared_downloads");
    assert.equal(queued.args.shareToken, "demo-share");
    assert.equal(queued.args.downloadType, "original");

    await page.getByTestId("sidebar-downloads").click();
    await waitStatus(page, "interview.mov", "completed", 60_000);
    await waitStatus(page, "b-roll.mp4", "completed", 60_000);
    assert.ok(readFileSync(path.join(folder, "interview.mov")).equals(INTERVIEW), "interview.mov differs");
    assert.ok(readFileSync(path.join(folder, "b-roll.mp4")).equals(B_ROLL), "b-roll.mp4 differs");
    assert.ok(!(await app.invoke("get_settings")).api_key, "still not signed in");

    // A bad token: the service's refusal under the field, said once (not as an empty share); the earlier token stays current.
    await page.getByTestId("sidebar-media-browser").click();
    await field.fill("not-a-share");
    await view.getByRole("button", { name: "Load", exact: true }).click();
    const error = view.getByTestId("share-error");
    await error.waitFor();
    assert.match(await error.innerText(), /^Failed to load shared media: /);
    await view.getByTestId("shared-empty").waitFor();
    assert.equal(await view.getByText("No files found for this share link.").count(), 0);
    await screenshot(page, "shared-link-error");
    await view.getByRole("button", { name: "Clear", exact: true }).click();
    await view.getByText("Paste a share link above to view shared files or sign in to view projects.").waitFor();
    assert.equal(await error.count(), 0);
    assert.equal(await field.inputValue(), "");

    assert.deepEqual(
      page.consoleLines.filter((line) => line.includes("demo-share") || line.includes("not-a-share")),
      [],
      "the page never logs a share token",
    );
    assert.deepEqual(page.pageErrors, []);
  });
});
