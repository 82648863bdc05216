#!/usr/bin/env node
// The page's log under load: 100 new "backend-log" lines into a full log
// (1,000 entries kept), sent by the real core's test host to the page in
// headless Chromium. Prints the main thread's busy time for those lines
// (Chromium's TaskDuration, so it includes delivering the events) and the
// longest task, with the log view open and, as the reference, with another
// view shown. Goal: < 100 ms in all with the log view open.
//
//   VANTACLIP_BUILD_DIR=build node bench/page_log_bench.mjs [RUNS]
import { launchBrowser, missingParts, startApp } from "../tests/e2e/harness.mjs";

const RUNS = Number(process.argv[2] ?? 3);
const LINES = 100;
const KEPT = 1000;

const why = missingParts("vantaclip-test-host");
if (why) {
  console.error(`page_log_bench: ${why}`);
  process.exit(1);
}

function fullLog() {
  const logs = [];
  for (let i = 1; i <= KEPT; i++) {
    logs.push({
      id: `log-${i}`,
      timestamp: new Date(Date.UTC(2026, 0, 1, 0, 0, i % 60)).toISOString(),
      level: i % 7 === 0 ? "error" : "info",
      message: `Encoding progress of clip-${i}.mov: frame ${i * 25} of 90000 (${"x".repeat(i % 90)})`,
      source: "encoding",
    });
  }
  return JSON.stringify({ state: { logs, enabled: true }, version: 0 });
}

async function measure(browser, app, viewId) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.addInitScript((item) => localStorage.setItem("vantaclip-logs", item), fullLog());
  await page.goto(app.url);
  await page.waitForFunction(() => document.documentElement.dataset.coreEvents === "listening");
  await page.getByRole("button", { name: "Process Only Mode" }).click();
  await page.getByTestId(`sidebar-${viewId}`).click();
  if (viewId === "logs") await page.getByText(`Debug Logs (${KEPT})`).waitFor();
  await page.evaluate(() => {
    window.__longest = 0;
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__longest = Math.max(window.__longest, entry.duration);
    }).observe({ type: "longtask" });
  });
  const cdp = await context.newCDPSession(page);
  await cdp.send("Performance.enable");
  const metrics = async () =>
    Object.fromEntries((await cdp.send("Performance.getMetrics")).metrics.map((metric) => [metric.name, metric.value]));
  const busy = async () => (await metrics()).TaskDuration;
  const start = await metrics();

  const before = await busy();
  for (let i = 1; i <= LINES; i++) {
    await app.test("emit", {
      event: "backend-log",
      payload: { level: "info", message: `bench line ${i} ${"y".repeat(i % 80)}`, source: "bench" },
    });
  }
  // Polled rarely and cheaply, so the waiting adds little to what is measured.
  await page.waitForFunction(
    (last) => localStorage.getItem("vantaclip-logs")?.includes(last),
    `"bench line ${LINES} `,
    { timeout: 30_000, polling: 250 },
  );
  if (viewId === "logs") {
    await page.waitForFunction((last) => document.querySelector("[data-testid=debug-log-view]")?.textContent?.includes(last),
      `bench line ${LINES} `, { timeout: 30_000, polling: 250 });
  }
  const spent = (await busy()) - before;
  const longest = await page.evaluate(() => window.__longest);
  if (process.env.PAGE_LOG_BENCH_DETAIL) {
    const end = await metrics();
    const parts = Object.keys(end).filter((name) => name.endsWith("Duration"));
    console.log(viewId, parts.map((name) => `${name} ${((end[name] - start[name]) * 1000).toFixed(1)} ms`).join(", "));
  }
  await context.close();
  return { spent: spent * 1000, longest };
}

const app = await startApp();
const settings = await app.invoke("get_settings");
await app.invoke("save_settings", { settings: { ...settings, show_debug_logs: true } });
const browser = await launchBrowser();
try {
  for (let run = 1; run <= RUNS; run++) {
    const open = await measure(browser, app, "logs");
    const reference = await measure(browser, app, "add-files");
    console.log(
      `run ${run}: ${LINES} lines into ${KEPT} kept, log view open: ${open.spent.toFixed(1)} ms busy ` +
        `(longest task ${open.longest.toFixed(0)} ms); another view: ${reference.spent.toFixed(1)} ms ` +
        `(longest ${reference.longest.toFixed(0)} ms); ratio ${(open.spent / reference.spent).toFixed(2)}`,
    );
  }
} finally {
  await browser.close();
  await app.stop();
}
