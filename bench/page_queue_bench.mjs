#!/usr/bin/env node
// The page's queue views with a big batch: the proxy queue with 2,000 jobs
// (one drop of a shoot's clips, stored by the real core) against 20, and the
// download queue with 1,000 downloads against 20, in headless Chromium
// (the helpers of page_bench_support.mjs). For each it prints the main
// thread's busy time for
//   open      showing the view from another one, until its first card is
//             drawn and painted;
//   progress  20 progress events of one job in view ("job-progress" or
//             "download:progress"), each its own delivery, until the card
//             shows the last one.
// Goal: with the big list, progress at most 1.5x and open at most 3x the
// figure with 20.
//
//   VANTACLIP_BUILD_DIR=build node bench/page_queue_bench.mjs [RUNS]
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { missingParts, startApp } from "../tests/e2e/harness.mjs";
import { enterWorkingArea, median, ms, openPage, startChromium } from "./page_bench_support.mjs";

const args = process.argv.slice(2);
const RUNS = Number(args.find((arg) => /^\d+$/.test(arg)) ?? 5);
const EVENTS = 20;

const why = missingParts("vantaclip-test-host");
if (why) {
  console.error(`page_queue_bench: ${why}`);
  process.exit(1);
}

const folder = mkdtempSync(path.join(tmpdir(), "vantaclip-queue-bench-"));

/** An app whose core holds `count` process-only jobs, as after dropping that many clips. */
async function appWithJobs(count) {
  const app = await startApp();
  const paths = [];
  for (let i = 1; i <= count; i++) {
    const file = path.join(folder, `shoot-${count}-clip-${String(i).padStart(4, "0")}.mov`);
    writeFileSync(file, "x".repeat(1024 + i));
    paths.push(file);
  }
  await app.invoke("add_files_to_queue", { paths, projectId: "", processingMode: "process_only", processWithAzure: false });
  return app;
}

/** An app whose core holds `count` waiting downloads (never started: the page is not told to). */
async function appWithDownloads(count) {
  const app = await startApp();
  const items = Array.from({ length: count }, (_, i) => ({
    media_id: `media-${i + 1}`,
    filename: `download-${String(i + 1).padStart(4, "0")}.mov`,
  }));
  await app.invoke("queue_downloads", { items, projectId: "proj-bench", destination: folder, downloadType: "original" });
  return app;
}

// A job card carries its job's id; a download card its file name, which
// the bench makes unique.
const QUEUES = {
  proxy: {
    entry: "proxy",
    card: "job-card",
    // The first card's job, and how to find its card.
    first: async (page) => {
      const id = await page.evaluate(`document.querySelector('[data-testid="job-card"]').dataset.jobId`);
      return { id, card: `[data-testid="job-card"][data-job-id="${id}"]` };
    },
    // The store has the list once the sidebar counts it.
    ready: (count) => `document.querySelector('[data-testid="badge-proxy"]')?.textContent === "${count}"`,
    start: (id) => ({ event: "job-status", payload: { id, status: "encoding", error: null, media_id: null } }),
    progress: (id, i) => ({ event: "job-progress", payload: { id, progress: i * 1.5, status: "encoding" } }),
    shown: (card, i) => `document.querySelector('${card} [data-testid="job-progress"]')?.textContent === "${(i * 1.5).toFixed(1)}%"`,
    started: (card) => `document.querySelector('${card}')?.dataset.status === "encoding"`,
  },
  downloads: {
    entry: "downloads",
    card: "download-card",
    first: async (page, app) => {
      const name = await page.evaluate(`document.querySelector('[data-testid="download-card"]').dataset.filename`);
      const { id } = (await app.invoke("get_download_jobs")).find((job) => job.filename === name);
      return { id, card: `[data-testid="download-card"][data-filename="${name}"]` };
    },
    ready: () => "true",
    start: (id) => ({ event: "download:status", payload: { id, status: "downloading", error: null } }),
    progress: (id, i) => ({
      event: "download:progress",
      payload: { id, progress: i / 100, bytes_downloaded: i * 1024 * 1024, total_bytes: 100 * 1024 * 1024, status: "downloading" },
    }),
    shown: (card, i) => `document.querySelector('${card} [data-testid="download-size"]')?.textContent === "${i} MB / 100 MB"`,
    started: (card) => `document.querySelector('${card}')?.dataset.status === "downloading"`,
  },
};

/** One run: open the view, then send the progress events to its first card. */
async function measure(browser, app, queue, count) {
  const q = QUEUES[queue];
  const page = await openPage(browser, app.url);
  await enterWorkingArea(page);
  await page.until(q.ready(count));
  await page.painted();

  let before = await page.busy();
  await page.evaluate(`document.querySelector('[data-testid="sidebar-${q.entry}"]').click()`);
  await page.until(`document.querySelector('[data-testid="${q.card}"]')`);
  await page.painted();
  const open = (await page.busy()) - before;
  const nodes = await page.evaluate("document.getElementsByTagName('*').length");

  const { id, card } = await q.first(page, app);
  await app.test("emit", q.start(id));
  await page.until(q.started(card));
  await page.painted();
  before = await page.busy();
  for (let i = 1; i <= EVENTS; i++) await app.test("emit", q.progress(id, i));
  await page.until(q.shown(card, EVENTS));
  await page.painted();
  const progress = (await page.busy()) - before;
  await page.close();
  return { open, progress, nodes };
}

const browser = startChromium();
const cases = [
  { queue: "proxy", small: 20, big: 2000, make: appWithJobs },
  { queue: "downloads", small: 20, big: 1000, make: appWithDownloads },
];
const summary = [];
try {
  for (const { queue, small, big, make } of cases) {
    const apps = { [small]: await make(small), [big]: await make(big) };
    const results = { [small]: [], [big]: [] };
    try {
      for (let run = 1; run <= RUNS; run++) {
        for (const count of [small, big]) {
          const result = await measure(browser, apps[count], queue, count);
          results[count].push(result);
          console.log(
            `run ${run} ${queue} with ${String(count).padStart(4)}: open ${ms(result.open)} (${result.nodes} nodes), ` +
              `${EVENTS} progress events ${ms(result.progress)}`,
          );
        }
      }
    } finally {
      for (const app of Object.values(apps)) await app.stop();
    }
    const open = (count) => median(results[count].map((r) => r.open));
    const progress = (count) => median(results[count].map((r) => r.progress));
    summary.push(
      `median ${queue}: open ${ms(open(small))} with ${small}, ${ms(open(big))} with ${big} ` +
        `(ratio ${(open(big) / open(small)).toFixed(2)}, goal <= 3); ` +
        `${EVENTS} progress events ${ms(progress(small))} with ${small}, ${ms(progress(big))} with ${big} ` +
        `(ratio ${(progress(big) / progress(small)).toFixed(2)}, goal <= 1.5)`,
    );
  }
  for (const line of summary) console.log(line);
} finally {
  await browser.close();
  rmSync(folder, { recursive: true, force: true });
}
