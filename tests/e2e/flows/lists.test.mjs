// The queue lists against the real core behind the test host and the fake
// VantaClip service, whose faults the flows set through its control port
// to hold transfers in flight: a retried download that fails again at once
// shows its failure whatever order its answer and the core's events take;
// an upload resumed from its card after the others finished shows the queue
// running, with its Pause; a queue of hundreds of jobs (or downloads) draws
// only the cards in view and keeps Tab moving through all of them.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import {
  card,
  launchBrowser,
  mediaFolder,
  openPage,
  recordEvents,
  screenshot,
  startApp,
  startFakeService,
  until,
  whyNotRunnable,
} from "../harness.mjs";

const missing = await whyNotRunnable(
  ["vantaclip-test-host", "vantaclip-fake-service"],
  ["queue_downloads", "retry_download", "add_files_to_queue", "pause_job", "resume_job"],
);

const DEMO_PROJECT = "proj-demo";
// The fake's "clip-02.mov" (--extra-media 2), 512 KiB.
const CLIP_02 = "c11a0000-0000-4000-8000-000000000002";
const SMALL = { width: 800, height: 500 };

async function signedInApp(t, service) {
  const app = await startApp({ endpoint: service.url });
  t.after(() => app.stop());
  await app.signIn();
  return app;
}

async function signedInPage(t, browser, app) {
  const page = await openPage(browser, app);
  t.after(() => page.context().close());
  await page.getByTestId("connection-indicator").getByText("Connected").waitFor();
  return page;
}

// ---- a retried download ------------------------------------------------------------------------

/**
 * Holds the core's answer to the page's next retry_download on its way to
 * the page. `answered` resolves once the core has answered (the test has it);
 * `deliver()` hands it on, marked, and resolves once the page has taken it
 * in: read it and drawn a frame since.
 */
async function holdRetryAnswer(page) {
  await page.evaluate(() => {
    window.__answersTaken = 0;
    const text = Response.prototype.text;
    Response.prototype.text = function () {
      const read = text.call(this);
      if (this.headers.get("x-test-held") === "retry") {
        // After the bridge's own continuations (microtasks) and a frame.
        read.then(() =>
          setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(() => (window.__answersTaken += 1)))),
        );
      }
      return read;
    };
  });
  let answered;
  const held = new Promise((resolve) => (answered = resolve));
  await page.route("**/__invoke", async (route) => {
    if (JSON.parse(route.request().postData() ?? "{}").cmd !== "retry_download") return route.continue();
    answered({ route, response: await route.fetch() });
  });
  return {
    answered: held,
    async deliver() {
      const { route, response } = await held;
      await route.fulfill({ response, headers: { ...response.headers(), "x-test-held": "retry" } });
      await page.waitForFunction(() => window.__answersTaken > 0);
    },
  };
}

/** Records the statuses a download card shows, however briefly. */
async function watchDownloadCard(page, name) {
  await page.evaluate((filename) => {
    window.__downloadStates = [];
    const record = () => {
      const status = document.querySelector(`[data-testid=download-card][data-filename="${filename}"]`)?.dataset.status;
      if (status && window.__downloadStates.at(-1) !== status) window.__downloadStates.push(status);
    };
    record();
    new MutationObserver(record).observe(document.body, { subtree: true, childList: true, attributes: true });
  }, name);
  return () => page.evaluate(() => window.__downloadStates);
}

describe("a retried download that fails again at once", { skip: missing ?? false }, () => {
  let browser;
  let service;
  before(async () => {
    browser = await launchBrowser();
    service = await startFakeService(["--extra-media", "2"]);
  });
  after(async () => {
    await service?.release().catch(() => {});
    await browser?.close();
    await service?.stop();
  });

  for (const order of ["the core's events before the answer", "the answer before the core's events"]) {
    it(`shows its failure, as the core holds it, with ${order}`, async (t) => {
      await service.clear();
      const app = await signedInApp(t, service);
      const page = await signedInPage(t, browser, app);
      await page.setViewportSize(SMALL);
      const folder = mkdtempSync(path.join(tmpdir(), "vantaclip-retry-"));
      t.after(() => rmSync(folder, { recursive: true, force: true }));
      // The service refuses every transfer of clip-02's file.
      await service.reply({ method: "GET", path: `/files/${CLIP_02}/original`, times: -1 });
      const [job] = await app.invoke("queue_downloads", {
        items: [{ media_id: CLIP_02, filename: "clip-02.mov" }],
        projectId: DEMO_PROJECT,
        destination: folder,
        downloadType: "original",
      });
      await page.getByTestId("sidebar-downloads").click();
      const shown = page.locator('[data-testid=download-card][data-filename="clip-02.mov"]');
      await shown.waitFor();
      await app.invoke("start_downloads");
      await until("the first failure", async () => (await shown.getAttribute("data-status")) === "failed", 60_000);
      const firstFailure = (await app.invoke("get_download_jobs"))[0].updated_at;

      const states = await watchDownloadCard(page, "clip-02.mov");
      const answer = await holdRetryAnswer(page);
      const eventsFirst = order.startsWith("the core's events");
      // Answer first: the request for the file's address waits until the page has the answer.
      const addressOfClip02 = `/api/project/${DEMO_PROJECT}/media/${CLIP_02}/download-url`;
      if (!eventsFirst) await service.hold({ method: "GET", path: addressOfClip02 });
      await shown.getByRole("button", { name: "Retry" }).click();
      await answer.answered;
      if (eventsFirst) {
        // The core failed the job again and the page drew it from the events, before it has the answer.
        await until(
          "the core to fail it again",
          async () => {
            const [now] = await app.invoke("get_download_jobs");
            return now.status === "failed" && now.updated_at !== firstFailure;
          },
          60_000,
        );
        await until("the page to draw the new failure from the events", async () => {
          const seen = await states();
          return seen.length >= 3 && seen.at(-1) === "failed";
        });
        await answer.deliver();
      } else {
        await answer.deliver();
        assert.notEqual(await shown.getAttribute("data-status"), "failed", "the answer came first: the card waits again");
        await until("the request for the file's address held", async () => (await service.held()) === 1);
        await service.release();
      }
      await until("the card to show the failure", async () => (await shown.getAttribute("data-status")) === "failed", 60_000);

      const seen = await states();
      assert.equal(seen[0], "failed");
      assert.ok(seen.slice(1, -1).every((status) => status === "pending" || status === "downloading"), `card states: ${seen}`);
      assert.equal(await shown.getByTestId("download-size").innerText(), "Failed");
      assert.match(await shown.getByTestId("download-error").innerText(), /^Server returned error: 500 /);
      await shown.getByRole("button", { name: "Retry" }).waitFor();
      assert.doesNotMatch(await page.getByTestId("download-summary").innerText(), /pending/);
      const [held] = await app.invoke("get_download_jobs");
      assert.equal(held.id, job.id);
      assert.equal(held.status, "failed");
      assert.match(held.error_message, /^Server returned error: 500 /);
      await screenshot(page, eventsFirst ? "download-retry-failed-again" : "download-retry-failed-after-answer");
      assert.deepEqual(page.pageErrors, []);
    });
  }
});

// ---- an upload resumed from its card --------------------------------------------------------------

describe("an upload resumed from its card after the others finished", { skip: missing ?? false }, () => {
  let browser;
  let service;
  before(async () => {
    browser = await launchBrowser();
    // Parts of 64 KiB: each proxy uploads in several, each held at will.
    service = await startFakeService(["--chunk-size", "65536"]);
  });
  after(async () => {
    await service?.clear().catch(() => {});
    await browser?.close();
    await service?.stop();
  });

  it("shows the queue running with its Pause while it uploads, and the core agrees", async (t) => {
    const app = await signedInApp(t, service);
    const settings = await app.invoke("get_settings");
    await app.invoke("save_settings", { settings: { ...settings, max_concurrent_jobs: 3 } });
    const names = ["a_proxy.mp4", "b_proxy.mp4", "c_proxy.mp4"];
    const media = mediaFolder(t, { clips: names, seconds: 3 });
    // Queued before the page opens, which lists them at its start.
    await app.invoke("add_files_to_queue", {
      paths: names.map(media),
      projectId: DEMO_PROJECT,
      processingMode: "direct_upload",
      processWithAzure: false,
    });
    const page = await signedInPage(t, browser, app);
    const recorder = await recordEvents(app);
    t.after(() => recorder.close());
    const summary = page.getByTestId("footer-summary");
    const footerReads = (text) => until(`the footer to read "${text}"`, async () => (await summary.getAttribute("data-summary")) === text, 60_000);
    const coreStatus = async (name) => (await app.invoke("get_all_jobs")).find((job) => job.source_path.endsWith(name))?.status;

    // Every part waits at the fake until released.
    await service.hold({ method: "PUT", path: "/upload/*", times: -1 });
    await page.getByTestId("sidebar-uploads").click();
    await card(page, "c_proxy.mp4").waitFor();
    await page.getByRole("button", { name: "Start Processing" }).click();
    await until("three parts held", async () => (await service.held()) === 3, 60_000);
    for (const name of names) await card(page, name).getByRole("button", { name: "Pause upload" }).waitFor();

    // Pause one; let the others finish.
    await card(page, "a_proxy.mp4").getByRole("button", { name: "Pause upload" }).click();
    await card(page, "a_proxy.mp4").getByRole("button", { name: "Resume upload" }).waitFor();
    await service.clear();
    await until("the paused upload to stop at its part's end", () =>
      recorder.events.some((e) => e.name === "backend-log" && e.payload.message === "Upload paused: a_proxy.mp4"),
    );
    // The paused job is counted once, as paused.
    await footerReads("1 paused | 2 completed");
    assert.equal(await coreStatus("a_proxy.mp4"), "paused");
    await page.getByRole("button", { name: "Start Processing" }).waitFor();

    // Resume it from its card: its next part is held, so it stays uploading while the footer is read.
    await service.hold({ method: "PUT", path: "/upload/*", times: -1 });
    await card(page, "a_proxy.mp4").getByRole("button", { name: "Resume upload" }).click();
    await until("its next part held", async () => (await service.held()) === 1, 60_000);
    await until("the core to upload it", async () => (await coreStatus("a_proxy.mp4")) === "uploading");
    await card(page, "a_proxy.mp4").getByRole("button", { name: "Pause upload" }).waitFor();
    await footerReads("Processing: 1 (1 uploading) | 2 completed");
    const pause = page.getByTestId("queue-footer").getByRole("button", { name: "Pause", exact: true });
    assert.equal(await pause.isEnabled(), true);
    await page.setViewportSize(SMALL);
    await screenshot(page, "footer-resumed-upload-running");

    await service.clear();
    await until("the resumed upload to complete", async () => (await coreStatus("a_proxy.mp4")) === "complete", 60_000);
    await footerReads("3 completed");
    assert.equal(await page.getByRole("button", { name: "Start Processing" }).isDisabled(), true);
    assert.deepEqual(page.pageErrors, []);
  });
});

// ---- a big queue -------------------------------------------------------------------------------------

describe("a queue of hundreds of jobs", { skip: missing ?? false }, () => {
  const COUNT = 300;
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  it("draws the cards in view, reaches every card by scrolling and by Tab, and tells each card's place", async (t) => {
    const app = await startApp();
    t.after(() => app.stop());
    const folder = mkdtempSync(path.join(tmpdir(), "vantaclip-big-queue-"));
    t.after(() => rmSync(folder, { recursive: true, force: true }));
    const paths = Array.from({ length: COUNT }, (_, i) => {
      const file = path.join(folder, `clip-${String(i + 1).padStart(4, "0")}.mov`);
      writeFileSync(file, "not encoded: the queue is never started");
      return file;
    });
    await app.invoke("add_files_to_queue", { paths, projectId: "", processingMode: "process_only", processWithAzure: false });
    const page = await openPage(browser, app);
    t.after(() => page.context().close());
    await page.setViewportSize(SMALL);
    await page.getByRole("button", { name: "Process Only Mode" }).click();
    await page.getByTestId("sidebar-proxy").click();
    const list = page.getByRole("list", { name: "Jobs" });
    await list.getByRole("listitem").first().waitFor();
    const cards = page.getByTestId("job-card");
    const drawn = await cards.count();
    assert.ok(drawn > 0 && drawn <= 40, `${drawn} cards drawn of ${COUNT}`);
    assert.equal(await cards.first().getAttribute("aria-setsize"), String(COUNT));
    assert.equal(await cards.first().getAttribute("aria-posinset"), "1");
    await screenshot(page, "proxy-queue-300-jobs");

    // Tab goes from card to card past the drawn ones: each pending card has Cancel, then Remove from queue.
    const focused = () =>
      page.evaluate(() => {
        const cardOf = document.activeElement?.closest("[data-testid=job-card]");
        return cardOf ? { place: Number(cardOf.getAttribute("aria-posinset")), label: document.activeElement.getAttribute("aria-label") } : null;
      });
    await cards.first().getByRole("button", { name: "Cancel", exact: true }).focus();
    const steps = 2 * (drawn + 10);
    for (let step = 1; step <= steps; step++) {
      await page.keyboard.press("Tab");
      const now = await focused();
      const place = 1 + Math.floor(step / 2);
      assert.deepEqual(now, { place, label: step % 2 === 0 ? "Cancel" : "Remove from queue" }, `after ${step} Tabs`);
    }
    for (let step = 1; step <= 4; step++) await page.keyboard.press("Shift+Tab");
    assert.deepEqual(await focused(), { place: 1 + Math.floor((steps - 4) / 2), label: "Cancel" });

    // Scrolled to the end, the focus elsewhere: the last card is drawn, the first is not in the page any more.
    const firstName = await cards.first().getByTestId("job-name").innerText();
    await page.getByTestId("sidebar-proxy").focus();
    await list.evaluate((element) => (element.scrollTop = element.scrollHeight));
    const places = await until("the last card", async () => {
      const shown = await cards.evaluateAll((all) => all.map((c) => Number(c.getAttribute("aria-posinset"))));
      return shown.includes(COUNT) && shown;
    });
    assert.ok(places.length <= 40, `${places.length} cards drawn at the end`);
    await card(page, firstName).waitFor({ state: "detached" });

    // The download queue likewise (never started: nothing asks the core to).
    await app.invoke("queue_downloads", {
      items: paths.map((file, i) => ({ media_id: `media-${i + 1}`, filename: path.basename(file) })),
      projectId: DEMO_PROJECT,
      destination: folder,
      downloadType: "original",
    });
    await page.getByTestId("sidebar-downloads").click();
    const downloads = page.getByRole("list", { name: "Downloads" }).getByRole("listitem");
    await downloads.first().waitFor();
    const drawnDownloads = await downloads.count();
    assert.ok(drawnDownloads > 0 && drawnDownloads <= 50, `${drawnDownloads} downloads drawn of ${COUNT}`);
    assert.equal(await downloads.first().getAttribute("aria-setsize"), String(COUNT));
    assert.equal(await page.getByTestId("download-summary").innerText(), `${COUNT} pending`);
    await screenshot(page, "download-queue-300-downloads");
    assert.deepEqual(page.pageErrors, []);
  });
});
