// Starts the real core behind the test host (and, where a flow needs it, the
// fake VantaClip service), opens the page in headless Chromium, and cleans up.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, "../..");
export const artifactsDir = path.join(here, "artifacts");

export const CHROMIUM = process.env.VANTACLIP_CHROMIUM ?? "/usr/bin/chromium";
export const CHROMIUM_FLAGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--no-first-run",
];

/** A built program: from $VANTACLIP_BUILD_DIR/bin when set, else the newest of the tree's build*\/bin. */
export function findProgram(name) {
  if (process.env.VANTACLIP_BUILD_DIR) {
    const file = path.join(process.env.VANTACLIP_BUILD_DIR, "bin", name);
    return existsSync(file) ? file : null;
  }
  const candidates = [];
  for (const entry of readdirSync(repoRoot)) {
    if (entry.startsWith("build")) candidates.push(path.join(repoRoot, entry, "bin", name));
  }
  const found = candidates.filter((file) => existsSync(file));
  found.sort((a, b) => statSync(b).mtimeMs - statSync(a).mtimeMs);
  return found[0] ?? null;
}

/** Why the browser flows cannot run here, or null when they can. */
export function missingParts(...programs) {
  if (!existsSync(CHROMIUM)) return `${CHROMIUM} is not installed`;
  for (const program of programs) {
    if (!findProgram(program)) return `${program} is not built`;
  }
  return null;
}

/**
 * Starts a program that prints "listening on http://127.0.0.1:PORT" and
 * resolves `url` with that address; `printed(pattern)` resolves the first
 * group of another line it prints.
 */
function startListening(program, args, env) {
  const child = spawn(program, args, { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (chunk) => {
    stderr = (stderr + chunk).slice(-4000);
  });
  let stdout = "";
  const waiting = [];
  const settle = () => {
    for (const wait of [...waiting]) {
      const match = wait.pattern.exec(stdout);
      if (match) {
        waiting.splice(waiting.indexOf(wait), 1);
        wait.resolve(match[1]);
      }
    }
  };
  child.stdout.on("data", (chunk) => {
    stdout += chunk;
    settle();
  });
  const exited = new Promise((resolve) => child.on("exit", resolve));
  const printed = (pattern) =>
    new Promise((resolve, reject) => {
      waiting.push({ pattern, resolve });
      settle();
      exited.then((code) => reject(new Error(`${path.basename(program)} exited (${code}): ${stderr}`)));
    });
  const stop = () =>
    new Promise((resolve) => {
      if (child.exitCode !== null || child.signalCode !== null) return resolve();
      child.once("exit", () => resolve());
      child.kill("SIGTERM");
    });
  return { url: printed(/listening on (http:\/\/127\.0\.0\.1:\d+)/), printed, stop, child };
}

/**
 * The commands of the list that the core does not route yet (answered with
 * "Command NAME not found"), asked of a throw-away test host.
 */
export async function unroutedCommands(names) {
  const app = await startApp();
  try {
    const unrouted = [];
    for (const name of names) {
      try {
        await app.invoke(name, {});
      } catch (error) {
        if (String(error.message).endsWith(`Command ${name} not found`)) unrouted.push(name);
      }
    }
    return unrouted;
  } finally {
    await app.stop();
  }
}

/** Why a flow cannot run here (a program not built, commands the core does not route yet), or null. */
export async function whyNotRunnable(programs, commands = []) {
  const parts = missingParts(...programs);
  if (parts) return parts;
  const unrouted = commands.length ? await unroutedCommands(commands) : [];
  return unrouted.length ? `the core does not route ${unrouted.join(", ")} yet` : null;
}

/**
 * The fake VantaClip service as its own program, with its control: a flow
 * holds a transfer in flight (a request answered only once released, or a
 * file body held after some bytes), releases it, and reads the requests the
 * service received. `clear()` forgets faults and requests and releases what
 * is held: a clean slate for the next test.
 */
export async function startFakeService(extraArgs = []) {
  const program = findProgram("vantaclip-fake-service");
  const service = startListening(program, ["--port", "0", "--control", ...extraArgs], {});
  const [url, control] = await Promise.all([service.url, service.printed(/^control on (http:\/\/127\.0\.0\.1:\d+)/m)]);
  const call = (route, body) => request(control + route, body);
  return {
    url,
    stop: service.stop,
    /** Holds the next `times` requests to `path` ("/prefix*" matches a prefix) until release(). */
    hold: ({ method = "", path, times = 1 }) => call("/fault", { kind: "hold", method, path, times }),
    /** Holds the next `times` file bodies at `path` after `after` bytes until release(). */
    holdBody: ({ path, after = 0, times = 1 }) =>
      call("/fault", { kind: "hold_body", method: "GET", path, times, hold_after: after }),
    /** Answers the next `times` requests to `path` (-1: all) with `status` and an empty body. */
    reply: ({ method = "", path, status = 500, times = 1 }) =>
      call("/fault", { kind: "reply", method, path, status, times }),
    release: () => call("/release", {}),
    clear: () => call("/clear", {}),
    held: async () => (await call("/held")).held,
    requests: () => call("/requests"),
  };
}

/**
 * One application: the test host over fresh XDG folders, so its database and
 * settings start empty. `endpoint` is written into the settings before the page
 * loads; by default an unused local port, so nothing leaves this machine.
 * `helpers`: a folder holding the ffmpeg and mediainfo the core runs (see
 * gatedEncoder); by default those beside the host.
 */
export async function startApp({ endpoint, helpers } = {}) {
  const home = mkdtempSync(path.join(tmpdir(), "vantaclip-e2e-"));
  const env = {};
  for (const [key, folder] of [
    ["XDG_DATA_HOME", "data"],
    ["XDG_CONFIG_HOME", "config"],
    ["XDG_CACHE_HOME", "cache"],
  ]) {
    env[key] = path.join(home, folder);
    mkdirSync(env[key], { recursive: true });
  }
  env.HOME = home;
  const host = startListening(findProgram("vantaclip-test-host"), ["--port", "0", ...(helpers ? ["--helpers", helpers] : [])], env);
  const url = await host.url;
  const app = {
    url,
    home,
    invoke: async (cmd, args = {}) => {
      const answer = await request(`${url}/__invoke`, { cmd, args });
      if (!answer.ok) throw new Error(`${cmd}: ${answer.error}`);
      return answer.value;
    },
    /** Signs in as the fake service's demo user ("Demo Project" among its projects). */
    signIn: () => app.invoke("sign_in", { email: "demo@vantaclip.test", password: "demo" }),
    test: (route, body) => request(`${url}/__test/${route}`, body),
    /** fetch() on the host, each call on a connection of its own (see `connect`). */
    fetch: (route, init = {}) => connect(url + route, init),
    async stop() {
      await host.stop();
      rmSync(home, { recursive: true, force: true });
    },
  };
  const settings = await app.invoke("get_settings");
  await app.invoke("save_settings", { settings: { ...settings, api_endpoint: endpoint ?? "http://127.0.0.1:9" } });
  return app;
}

/** The path of a program on PATH. */
function programPath(name) {
  return execFileSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" }).trim();
}

/**
 * ffmpeg and mediainfo for a test host whose encodes a flow holds, as it
 * holds a transfer: each encode (the ffmpeg run that writes a "_proxy.mp4")
 * first asks the fake service for "/__encode-gate", so a flow holds the
 * next encode with `service.hold(ENCODE_GATE)` and lets it run with
 * `service.release()`. Answers the folder for startApp's `helpers`.
 */
export function gatedEncoder(t, service) {
  const dir = mkdtempSync(path.join(tmpdir(), "vantaclip-helpers-"));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const script = [
    "#!/bin/sh",
    'for arg in "$@"; do',
    `  case "$arg" in *_proxy.mp4) curl -s -o /dev/null --max-time 600 "${service.url}${ENCODE_GATE.path}"; break ;; esac`,
    "done",
    `exec "${programPath("ffmpeg")}" "$@"`,
    "",
  ].join("\n");
  writeFileSync(path.join(dir, "ffmpeg"), script, { mode: 0o755 });
  symlinkSync(programPath("mediainfo"), path.join(dir, "mediainfo"));
  return dir;
}

/** The fake service's request every encode of a gatedEncoder host waits for. */
export const ENCODE_GATE = { method: "GET", path: "/__encode-gate" };

/**
 * fetch() on a connection of its own. The test host and the fake service
 * close a kept-alive connection after 5 s without a request, while the test's
 * client may still reuse it: after an event loop held up (a child run with
 * spawnSync, a crowded machine) its idle timer has not run yet, and the
 * request it sends meets the closing socket ("other side closed"). A new
 * connection per call costs nothing on 127.0.0.1 and rules that out.
 */
function connect(url, init = {}) {
  return fetch(url, { ...init, headers: { ...init.headers, Connection: "close" } });
}

/** GET (no body) or POST a JSON body; answers the JSON (or text) reply, throws on an HTTP failure. */
async function request(url, body) {
  const response = await connect(url, {
    method: body === undefined ? "GET" : "POST",
    headers: { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  if (!response.ok) throw new Error(`${new URL(url).pathname}: HTTP ${response.status} ${text}`);
  try {
    return text ? JSON.parse(text) : null;
  } catch {
    return text;
  }
}

export async function launchBrowser() {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_FLAGS });
}

/** A browser context whose waits (navigation too) are guards against a hang, sized for a crowded machine. */
export async function newContext(browser, options = {}) {
  const context = await browser.newContext(options);
  context.setDefaultTimeout(GUARD_MS);
  return context;
}

/**
 * Opens the page at the window's size and waits until it listens to the core's
 * events. Page errors are collected: a flow that throws in the page fails.
 */
export async function openPage(browser, app) {
  const context = await newContext(browser, { viewport: { width: 1000, height: 700 } });
  const page = await context.newPage();
  page.pageErrors = [];
  page.on("pageerror", (error) => page.pageErrors.push(error.message));
  await page.goto(app.url);
  await waitListening(page);
  return page;
}

export async function waitListening(page) {
  await page.waitForFunction(() => document.documentElement.dataset.coreEvents === "listening");
}

export async function reload(page) {
  await page.reload();
  await waitListening(page);
}

export async function screenshot(page, name) {
  mkdirSync(artifactsDir, { recursive: true });
  await page.screenshot({ path: path.join(artifactsDir, `${name}.png`) });
}

/** A screenshot of a view the flow has settled, whose texts must also read at WCAG AA contrast. */
export async function readableScreenshot(page, name) {
  await screenshot(page, name);
  const low = await lowContrastTexts(page);
  if (low.length > 0) throw new Error(`low-contrast text in ${name}: ${JSON.stringify(low)}`);
}

/**
 * How long a flow waits for a state before it counts as a hang: long enough
 * for a crowded two-core machine. Work that really has to run (an ffmpeg
 * encode, a whole upload) is given a longer guard where it is waited for.
 */
export const GUARD_MS = 120_000;
/** The guard for work that really runs: a real ffmpeg encode, a whole upload. */
export const WORK_GUARD_MS = 300_000;

/**
 * Waits for a state, bounded: asks `check` (sync or async) every 50 ms until it
 * answers a truthy value, and returns that value; throws "timed out waiting for
 * {what}" once `timeout` ms have passed. The one wait of the flows: never a
 * fixed time.
 */
export async function until(what, check, timeout = GUARD_MS) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() >= deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/**
 * Records the core's events from the test side, as the page receives them (the
 * host's server-sent event stream). Resolves once the stream is open, so no
 * event sent afterwards is missed.
 */
export async function recordEvents(app) {
  const controller = new AbortController();
  const response = await app.fetch("/__events", { signal: controller.signal });
  const events = [];
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let opened;
  const ready = new Promise((resolve) => (opened = resolve));
  (async () => {
    let buffer = "";
    try {
      for (;;) {
        const { value, done } = await reader.read();
        if (done) return;
        buffer += decoder.decode(value, { stream: true });
        let end;
        while ((end = buffer.indexOf("\n\n")) >= 0) {
          const block = buffer.slice(0, end);
          buffer = buffer.slice(end + 2);
          if (block.startsWith(": connected")) opened();
          const name = /^event: (.*)$/m.exec(block)?.[1];
          const data = /^data: (.*)$/m.exec(block)?.[1];
          if (name) events.push({ name, payload: data ? JSON.parse(data) : null });
        }
      }
    } catch {
      // aborted at the end of the flow
    }
  })();
  await ready;
  return { events, close: () => controller.abort() };
}

/**
 * Puts the page's colour arithmetic on `window.__colours` (once): any CSS
 * colour as sRGB bytes and alpha, one colour laid over another, the colour
 * under an element (its backgrounds laid over the page's), and the WCAG
 * contrast of two colours.
 */
async function installColours(page) {
  await page.evaluate(() => {
    if (window.__colours) return;
    const canvas = document.createElement("canvas");
    canvas.width = canvas.height = 1;
    const context = canvas.getContext("2d", { willReadFrequently: true });
    // Any CSS colour (hex, rgb, oklab, color-mix results) as sRGB bytes and alpha.
    const rgba = (css) => {
      context.clearRect(0, 0, 1, 1);
      context.fillStyle = "#000";
      context.fillStyle = css;
      context.fillRect(0, 0, 1, 1);
      const [r, g, b, a] = context.getImageData(0, 0, 1, 1).data;
      return [r, g, b, a / 255];
    };
    const over = (top, bottom) => {
      const a = top[3] + bottom[3] * (1 - top[3]);
      if (a === 0) return [0, 0, 0, 0];
      return [0, 1, 2].map((i) => (top[i] * top[3] + bottom[i] * bottom[3] * (1 - top[3])) / a).concat(a);
    };
    const luminance = ([r, g, b]) => {
      const lin = (c) => ((c /= 255) <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
      return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
    };
    const background = (element) => {
      const layers = [];
      for (let node = element; node && node.nodeType === 1; node = node.parentElement) {
        const colour = rgba(getComputedStyle(node).backgroundColor);
        if (colour[3] > 0) layers.push(colour);
        if (colour[3] >= 1) break;
      }
      let result = rgba(getComputedStyle(document.body).backgroundColor);
      for (const layer of layers.reverse()) result = over(layer, result);
      return result;
    };
    const contrast = (one, other) => {
      const [light, dark] = [luminance(one), luminance(other)].sort((a, b) => b - a);
      return (light + 0.05) / (dark + 0.05);
    };
    window.__colours = { rgba, over, background, contrast };
  });
}

/**
 * The texts shown with less contrast than WCAG AA asks (4.5:1, 3:1 for large
 * text) against what lies under them: [{text, ratio, color, background}].
 * Text of disabled controls is exempt, as WCAG has it.
 */
export async function lowContrastTexts(page) {
  await installColours(page);
  return page.evaluate(() => {
    const { rgba, over, background, contrast } = window.__colours;
    const opacity = (element) => {
      let value = 1;
      for (let node = element; node && node.nodeType === 1; node = node.parentElement) {
        value *= Number(getComputedStyle(node).opacity);
      }
      return value;
    };
    const failures = [];
    for (const element of document.querySelectorAll("body *")) {
      const text = [...element.childNodes]
        .filter((node) => node.nodeType === 3)
        .map((node) => node.textContent)
        .join("")
        .trim();
      if (!text || element.getClientRects().length === 0) continue;
      const style = getComputedStyle(element);
      if (style.visibility !== "visible") continue;
      if (element.closest("button:disabled, select:disabled, input:disabled, [aria-disabled=true]")) continue;
      const box = element.getBoundingClientRect();
      if (box.bottom < 0 || box.top > innerHeight || box.right < 0 || box.left > innerWidth) continue;
      const under = background(element);
      const colour = rgba(style.color);
      colour[3] *= opacity(element);
      const ratio = contrast(over(colour, under), under);
      const size = parseFloat(style.fontSize);
      const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
      if (ratio < (large ? 3 : 4.5) - 0.005) {
        failures.push({
          text: text.slice(0, 40),
          ratio: Math.round(ratio * 100) / 100,
          color: style.color,
          background: `rgb(${under.slice(0, 3).map(Math.round)})`,
        });
      }
    }
    return failures;
  });
}

/**
 * The focused control's focus ring: its outline's style and width, and its
 * contrast against what lies on either side of it, the control's own
 * background within and what is under the control without (WCAG asks 3:1).
 */
export async function focusRing(page) {
  await installColours(page);
  return page.evaluate(() => {
    const { rgba, over, background, contrast } = window.__colours;
    const element = document.activeElement;
    const style = getComputedStyle(element);
    const within = background(element);
    const without = background(element.parentElement);
    const ring = (under) => over(rgba(style.outlineColor), under);
    const rounded = (ratio) => Math.round(ratio * 100) / 100;
    return {
      style: style.outlineStyle,
      width: parseFloat(style.outlineWidth),
      within: rounded(contrast(ring(within), within)),
      without: rounded(contrast(ring(without), without)),
    };
  });
}

/**
 * Video clips made with ffmpeg, `seconds` long and with a sine tone unless
 * `audio` is false, and any other files given as text, in a fresh folder
 * removed after the test. Answers the path of a file in it by name.
 */
export function mediaFolder(t, { clips = [], texts = {}, seconds = 1, audio = true } = {}) {
  const dir = mkdtempSync(path.join(tmpdir(), "vantaclip-media-"));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const tone = audio ? ["-f", "lavfi", "-i", `sine=frequency=440:duration=${seconds}`] : [];
  const toneCodec = audio ? ["-c:a", "aac", "-shortest"] : [];
  for (const name of clips) {
    execFileSync("ffmpeg", [
      "-v", "error", "-y",
      "-f", "lavfi", "-i", `testsrc2=size=640x360:rate=25:duration=${seconds}`,
      ...tone,
      "-c:v", "libx264", "-preset", "ultrafast", ...toneCodec,
      path.join(dir, name),
    ]);
  }
  for (const [name, text] of Object.entries(texts)) writeFileSync(path.join(dir, name), text);
  return (name) => path.join(dir, name);
}

let jobRecords = 0;
/** A job record as the core sends it, with a fresh id and file, for views fed by events alone. */
export function jobRecord(status, fields = {}) {
  jobRecords += 1;
  return {
    id: `00000000-0000-4000-8000-${String(jobRecords).padStart(12, "0")}`,
    source_path: `/media/clip${jobRecords}.mov`,
    proxy_path: null,
    file_size: 5 * 1024 * 1024,
    proxy_file_size: null,
    status,
    progress: 0,
    error_message: null,
    project_id: "",
    created_at: "2026-01-01T00:00:00Z",
    updated_at: "2026-01-01T00:00:00Z",
    upload_id: null,
    upload_progress: null,
    hardware_encoder: null,
    source_metadata: null,
    media_id: null,
    processing_mode: "normal",
    process_with_azure: false,
    job_type: "proxy",
    matched_proxy_id: null,
    output_directory: null,
    upload_source_after_proxy: false,
    local_proxy_path: null,
    source_version: null,
    local_proxy_version: null,
    ...fields,
  };
}

/** The job card of the file `name`. */
export const card = (page, name) => page.getByTestId("job-card").filter({ hasText: name });

/** Records every status and progress text the job cards show, however briefly. */
export async function watchCards(page) {
  await page.evaluate(() => {
    window.__cardStates = [];
    const record = () => {
      for (const card of document.querySelectorAll("[data-testid=job-card]")) {
        const progress = card.querySelector("[data-testid=job-progress]")?.textContent ?? "";
        const entry = `${card.dataset.status} ${progress}`.trim();
        if (window.__cardStates.at(-1) !== entry) window.__cardStates.push(entry);
      }
    };
    new MutationObserver(record).observe(document.body, {
      subtree: true,
      childList: true,
      attributes: true,
      characterData: true,
    });
  });
  return () => page.evaluate(() => window.__cardStates);
}

/**
 * Waits until the add-files view takes a drop the way the flow means it. The
 * drop zone was rendered with the options: local proxy creation (no
 * `projectId`), the project `projectId` chosen in the options panel (a panel
 * shown afresh reads it from the settings first; until then a drop only
 * alerts "Please select a project first"), or with `projectId` "" none, so
 * that the zone asks for one. And its drop handler is in place: the zone
 * shows a drag "enter" sent through the core's events (a drop before that
 * would go nowhere). The drop that follows ends the drag.
 */
export async function waitDropTarget(page, app, { projectId } = {}) {
  await page.waitForFunction((id) => {
    const zone = document.querySelector("[data-testid=drop-zone]");
    if (!zone) return false;
    const text = zone.textContent;
    if (id === null) return text.includes("Local Proxy Creation");
    const select = document.querySelector("[data-testid=options-panel] select[aria-label=Project]");
    const asks = text.includes("Select a project first");
    const uploads = text.includes("Add to Upload Queue") || text.includes("Queue for Upload");
    return select?.value === id && uploads && asks === (id === "");
  }, projectId ?? null);
  await until("the drop zone to take a drag", async () => {
    await app.test("drag", { type: "enter", paths: [] });
    return (await page.locator("[data-testid=drop-zone][data-dragging=true]").count()) === 1;
  });
}

// The page takes one drop per 1,000 ms and ignores the drops in between (the
// window can report one drop twice). A flow that drops again waits out that
// time, counted from a moment the page had surely taken the previous drop.
const DROP_SPACING_MS = 1000;
export async function dropAgain(app, paths, previousTakenBy) {
  const wait = previousTakenBy + DROP_SPACING_MS - Date.now();
  if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
  await app.test("drop", { paths });
}
