// What the page benchmarks share: headless Chromium driven over its own
// DevTools pipe (only the Page and Performance domains on, so the page runs
// as in the window, where no DevTools client is attached), one page per
// fresh browser context, and the main thread's busy time (Chromium's
// TaskDuration, so it includes receiving and dispatching the core's events).
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { CHROMIUM, CHROMIUM_FLAGS } from "../tests/e2e/harness.mjs";

/** Chromium with --remote-debugging-pipe: JSON messages separated by NUL on fds 3 (to it) and 4 (from it). */
export function startChromium() {
  const profile = mkdtempSync(path.join(tmpdir(), "vantaclip-bench-chromium-"));
  const child = spawn(
    CHROMIUM,
    [
      ...CHROMIUM_FLAGS,
      "--headless",
      "--remote-debugging-pipe",
      `--user-data-dir=${profile}`,
      "--window-size=1280,800",
      "about:blank",
    ],
    { stdio: ["ignore", "ignore", "ignore", "pipe", "pipe"] },
  );
  const toBrowser = child.stdio[3];
  const fromBrowser = child.stdio[4];
  let nextId = 1;
  const waiting = new Map();
  const listeners = new Set();
  let buffered = "";
  fromBrowser.setEncoding("utf8");
  fromBrowser.on("data", (data) => {
    buffered += data;
    let end;
    while ((end = buffered.indexOf("\0")) >= 0) {
      const message = JSON.parse(buffered.slice(0, end));
      buffered = buffered.slice(end + 1);
      if (message.id !== undefined && waiting.has(message.id)) {
        const { resolve, reject, method } = waiting.get(message.id);
        waiting.delete(message.id);
        if (message.error) reject(new Error(`${method}: ${message.error.message}`));
        else resolve(message.result);
      } else if (message.method) {
        for (const listener of listeners) listener(message);
      }
    }
  });
  const send = (method, params = {}, sessionId = undefined) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      waiting.set(id, { resolve, reject, method });
      toBrowser.write(`${JSON.stringify({ id, method, params, sessionId })}\0`);
    });
  const nextEvent = (method, sessionId) =>
    new Promise((resolve) => {
      const listener = (message) => {
        if (message.method === method && message.sessionId === sessionId) {
          listeners.delete(listener);
          resolve(message.params);
        }
      };
      listeners.add(listener);
    });
  return {
    send,
    nextEvent,
    async close() {
      await send("Browser.close").catch(() => {});
      await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once("exit", resolve)));
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/**
 * One page in a fresh browser context: evaluate, wait for a state, read the
 * busy time. `devtoolsConsole` turns the Runtime domain on as well, as under
 * Playwright: every console line is then also serialized for the client.
 */
export async function openPage(browser, url, { initScript = "", devtoolsConsole = false, width = 1280, height = 800 } = {}) {
  const { browserContextId } = await browser.send("Target.createBrowserContext");
  const { targetId } = await browser.send("Target.createTarget", { url: "about:blank", browserContextId });
  const { sessionId } = await browser.send("Target.attachToTarget", { targetId, flatten: true });
  const send = (method, params) => browser.send(method, params, sessionId);
  await send("Page.enable");
  if (devtoolsConsole) await send("Runtime.enable");
  await send("Emulation.setDeviceMetricsOverride", { width, height, deviceScaleFactor: 1, mobile: false });
  if (initScript) await send("Page.addScriptToEvaluateOnNewDocument", { source: initScript });
  const loaded = browser.nextEvent("Page.loadEventFired", sessionId);
  await send("Page.navigate", { url });
  await loaded;
  const evaluate = async (expression) => {
    const { result, exceptionDetails } = await send("Runtime.evaluate", {
      expression,
      awaitPromise: true,
      returnByValue: true,
    });
    if (exceptionDetails) throw new Error(`${expression}: ${exceptionDetails.exception?.description ?? exceptionDetails.text}`);
    return result.value;
  };
  // Waits inside the page, asking rarely, so the waiting adds little to what is measured.
  const until = (condition, timeout = 60_000) =>
    evaluate(`new Promise((resolve, reject) => {
      const deadline = Date.now() + ${timeout};
      const ask = () => {
        if (${condition}) resolve(true);
        else if (Date.now() > deadline) reject(new Error("timed out waiting for " + ${JSON.stringify(condition)}));
        else setTimeout(ask, 250);
      };
      ask();
    })`);
  // Two animation frames: what a change drew has been laid out and painted.
  const painted = () => evaluate("new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(true))))");
  await send("Performance.enable");
  const busy = async () =>
    (await send("Performance.getMetrics")).metrics.find((metric) => metric.name === "TaskDuration").value * 1000;
  return {
    evaluate,
    until,
    painted,
    busy,
    close: () => browser.send("Target.disposeBrowserContext", { browserContextId }),
  };
}

/** Past the welcome screen without a session, as "Process Only Mode" does, into the working area. */
export async function enterWorkingArea(page) {
  await page.until(`document.documentElement.dataset.coreEvents === "listening"`);
  await page.evaluate(
    `[...document.querySelectorAll("button")].find((b) => b.textContent.includes("Process Only Mode")).click()`,
  );
  await page.until(`document.querySelector('[data-testid="sidebar-add-files"]')`);
}

export const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
export const ms = (value) => `${value.toFixed(1)} ms`;
