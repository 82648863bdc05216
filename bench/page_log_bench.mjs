#!/usr/bin/env node
// The page's log under load: 100 new "backend-log" lines into a full log
// (1,000 entries kept), sent by the real core's test host to the page in
// headless Chromium. Prints the main thread's busy time for those lines
// (Chromium's TaskDuration, so it includes receiving and dispatching the
// events) and the longest task, with the log view open and, as the reference,
// with another view shown. Goal: < 100 ms in all with the log view open.
//
// Two ways the lines arrive:
//   burst    all 100 emitted back to back, so the page receives them together,
//            as the window hands over a burst of core log lines in one script;
//   trickle  one line per emit, each its own delivery, spread over the seconds
//            the test host takes for 100 separate requests (the view then
//            refreshes many times: it takes new lines every 250 ms).
//
// Chromium is driven over its own DevTools pipe with only the Page and
// Performance domains on, so the page runs as in the window, where no DevTools
// client is attached. With --devtools-console the Runtime domain is on as
// well, as under Playwright: every console line is then also serialized for
// the client, which is what a page's console costs with DevTools open.
//
//   VANTACLIP_BUILD_DIR=build node bench/page_log_bench.mjs [RUNS] [--devtools-console]
import { missingParts, startApp } from "../tests/e2e/harness.mjs";
import { enterWorkingArea, median, ms, openPage, startChromium } from "./page_bench_support.mjs";

const args = process.argv.slice(2);
const RUNS = Number(args.find((arg) => /^\d+$/.test(arg)) ?? 3);
const DEVTOOLS_CONSOLE = args.includes("--devtools-console");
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

/** The i-th bench line; `event` another name sends the same text to no listener. */
function line(i, event = "backend-log") {
  return { event, payload: { level: "info", message: `bench line ${i} ${"y".repeat(i % 80)}`, source: "bench" } };
}

/**
 * Busy time while 100 lines arrive with the view `viewId` shown. `heard`
 * false sends them under an event name the page does not listen to: what
 * delivering them costs (and the page's idle work meanwhile), measured over
 * the same span.
 */
async function measure(browser, app, viewId, arrival, heard = true) {
  const page = await openPage(browser, app.url, {
    initScript: `localStorage.setItem("vantaclip-logs", ${JSON.stringify(fullLog())});`,
    devtoolsConsole: DEVTOOLS_CONSOLE,
  });
  await enterWorkingArea(page);
  await page.until(`document.querySelector('[data-testid="sidebar-${viewId}"]')`);
  await page.evaluate(`document.querySelector('[data-testid="sidebar-${viewId}"]').click()`);
  if (viewId === "logs") await page.until(`document.body.textContent.includes("Debug Logs (${KEPT})")`);
  await page.evaluate(`window.__longest = 0;
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__longest = Math.max(window.__longest, entry.duration);
    }).observe({ type: "longtask" });`);

  const event = heard ? "backend-log" : "bench-unheard";
  const before = await page.busy();
  if (arrival === "burst") {
    await app.test("emit", { events: Array.from({ length: LINES }, (_, i) => line(i + 1, event)) });
  } else {
    for (let i = 1; i <= LINES; i++) await app.test("emit", line(i, event));
  }
  if (heard) {
    // The last line is stored (at most 500 ms later) and, with the view open, shown.
    const last = JSON.stringify(`"bench line ${LINES} `);
    await page.until(`localStorage.getItem("vantaclip-logs")?.includes(${last})`);
    if (viewId === "logs") {
      await page.until(
        `document.querySelector("[data-testid=debug-log-view]")?.textContent?.includes(${JSON.stringify(`bench line ${LINES} `)})`,
      );
    }
  } else {
    // Nothing in the page shows unheard events: cover the span a heard line takes to be stored.
    await new Promise((resolve) => setTimeout(resolve, 500));
  }
  const spent = (await page.busy()) - before;
  const longest = await page.evaluate("window.__longest");
  await page.close();
  return { spent, longest };
}

const app = await startApp();
const settings = await app.invoke("get_settings");
await app.invoke("save_settings", { settings: { ...settings, show_debug_logs: true } });
const browser = startChromium();
console.log(
  `${LINES} lines into a full log (${KEPT} kept), main-thread busy time` +
    (DEVTOOLS_CONSOLE ? " (DevTools console reporting on)" : ""),
);
const results = { burst: [], trickle: [] };
try {
  for (let run = 1; run <= RUNS; run++) {
    for (const arrival of ["burst", "trickle"]) {
      const open = await measure(browser, app, "logs", arrival);
      const other = await measure(browser, app, "add-files", arrival);
      const delivery = await measure(browser, app, "logs", arrival, false);
      results[arrival].push({ open: open.spent, other: other.spent, delivery: delivery.spent });
      console.log(
        `run ${run} ${arrival.padEnd(7)}: log view open ${ms(open.spent)} (longest task ${open.longest.toFixed(0)} ms); ` +
          `another view ${ms(other.spent)} (longest ${other.longest.toFixed(0)} ms); ` +
          `delivery alone ${ms(delivery.spent)}`,
      );
    }
  }
  for (const [arrival, runs] of Object.entries(results)) {
    const open = median(runs.map((run) => run.open));
    const delivery = median(runs.map((run) => run.delivery));
    console.log(
      `median ${arrival.padEnd(7)}: log view open ${ms(open)}, another view ${ms(median(runs.map((run) => run.other)))}, ` +
        `delivery alone ${ms(delivery)}; the page's own work with the view open ${ms(open - delivery)} (goal < 100 ms)`,
    );
  }
} finally {
  await browser.close();
  await app.stop();
}
