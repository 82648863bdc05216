// The page frame, settings dialog, log view and help against the real core
// behind the test host (no service needed: the endpoint is a closed local port).
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchBrowser, missingParts, openPage, reload, screenshot, startApp, until } from "../harness.mjs";

const missing = missingParts("vantaclip-test-host");

describe("page frame without a session", { skip: missing ?? false }, () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  async function fresh(t) {
    const app = await startApp();
    t.after(() => app.stop());
    const page = await openPage(browser, app);
    t.after(() => page.context().close());
    return { app, page };
  }

  /** Opens Settings from the footer, makes the edits and saves (which tells the page "settings-changed"). */
  async function saveSettingsDialog(page, edit = async () => {}) {
    await page.getByRole("button", { name: "Settings" }).click();
    const dialog = page.getByRole("dialog", { name: "Settings" });
    await dialog.getByText("Max Concurrent Jobs:").waitFor();
    await edit(dialog);
    await dialog.getByRole("button", { name: "Save" }).click();
    await dialog.waitFor({ state: "detached" });
  }

  it("opens on the welcome screen, not signed in", async (t) => {
    const { page } = await fresh(t);
    await page.getByTestId("welcome-screen").waitFor();
    assert.equal(await page.getByTestId("connection-indicator").innerText(), "Not Signed In");
    await page.getByRole("heading", { name: "Welcome to VantaClip Agent" }).waitFor();
    assert.equal(await page.locator("header").getByRole("button", { name: "Sign In" }).count(), 1);
    assert.equal(await page.getByTestId("footer-summary").innerText(), "No files in queue");
    assert.equal(await page.title(), "VantaClip Agent");
    await screenshot(page, "welcome");
    assert.deepEqual(page.pageErrors, []);
  });

  it("leaves the welcome screen for Process Only Mode, starting the options in that mode", async (t) => {
    const { page } = await fresh(t);
    await page.getByRole("button", { name: "Process Only Mode" }).click();
    const view = page.getByTestId("add-files-view");
    await view.waitFor();
    assert.equal(await view.getAttribute("data-initial-mode"), "process_only");
    assert.equal(await page.getByTestId("sidebar-logs").count(), 0, "no Debug Logs entry while logs are off");
    assert.equal(await page.locator("[data-testid^=badge-]").count(), 0, "empty queues show no badges");
    await screenshot(page, "working-area");
  });

  it("saves settings, reads them back after a reload, and keeps what the core changed meanwhile", async (t) => {
    const { app, page } = await fresh(t);
    await page.getByRole("button", { name: "Process Only Mode" }).click();
    await page.getByRole("button", { name: "Settings" }).click();
    const dialog = page.getByRole("dialog", { name: "Settings" });
    await dialog.getByText("Max Concurrent Jobs: 2").waitFor();

    // The settings change behind the open dialog (another part of the page, the core).
    const stored = await app.invoke("get_settings");
    await app.invoke("save_settings", { settings: { ...stored, user_name: "Changed Elsewhere" } });
    await app.invoke("save_last_used_project", { projectId: "proj-elsewhere" });

    await dialog.getByRole("slider", { name: "Max Concurrent Jobs" }).focus();
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("ArrowRight");
    await dialog.getByText("Max Concurrent Jobs: 4").waitFor();
    await dialog.getByLabel("Show debug logs").check();
    await screenshot(page, "settings-dialog");
    await dialog.getByRole("button", { name: "Save" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.getByTestId("sidebar-logs").waitFor();

    const saved = await app.invoke("get_settings");
    assert.equal(saved.max_concurrent_jobs, 4);
    assert.equal(saved.show_debug_logs, true);
    assert.equal(saved.user_name, "Changed Elsewhere");
    assert.equal(saved.last_used_project_id, "proj-elsewhere");

    await reload(page);
    await page.locator("header").getByRole("button", { name: "Sign In" }).click();
    const again = page.getByRole("dialog", { name: "Settings" });
    await again.getByText("Max Concurrent Jobs: 4").waitFor();
    assert.equal(await again.getByLabel("Show debug logs").isChecked(), true);
  });

  it("drops unsaved edits on Cancel", async (t) => {
    const { page } = await fresh(t);
    await page.locator("header").getByRole("button", { name: "Sign In" }).click();
    const dialog = page.getByRole("dialog", { name: "Settings" });
    await dialog.getByRole("slider", { name: "Max Cache Size (GB)" }).focus();
    await page.keyboard.press("ArrowRight");
    await dialog.getByText("Max Cache Size (GB): 60").waitFor();
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await page.locator("header").getByRole("button", { name: "Sign In" }).click();
    await page.getByRole("dialog", { name: "Settings" }).getByText("Max Cache Size (GB): 50").waitFor();
  });

  it("keeps log entries across a reload and shows service text as text", async (t) => {
    const { app, page } = await fresh(t);
    await page.getByRole("button", { name: "Process Only Mode" }).click();
    await saveSettingsDialog(page, (dialog) => dialog.getByLabel("Show debug logs").check());
    await reload(page); // the connection check at start writes its lines into the log
    await page.getByRole("button", { name: "Process Only Mode" }).click();
    await saveSettingsDialog(page);
    await page.getByTestId("sidebar-logs").click();
    await page.getByText("No API key, user not signed in").first().waitFor();
    await app.test("emit", {
      event: "backend-log",
      payload: { level: "warn", message: "<img src=x onerror=alert(1)> bad input", source: "encoding" },
    });
    const hostile = page.getByText("<img src=x onerror=alert(1)> bad input");
    await hostile.waitFor();
    assert.equal(await page.locator("[data-testid=debug-log-view] img").count(), 0);
    const firstBefore = await page.getByTestId("log-row").first().innerText();
    const countBefore = await page.getByTestId("log-row").count();
    await screenshot(page, "debug-logs");

    await reload(page);
    await page.getByRole("button", { name: "Process Only Mode" }).click();
    await saveSettingsDialog(page);
    await page.getByTestId("sidebar-logs").click();
    await page.getByText("<img src=x onerror=alert(1)> bad input").waitFor();
    assert.equal(await page.getByTestId("log-row").first().innerText(), firstBefore);
    assert.ok((await page.getByTestId("log-row").count()) >= countBefore);
  });

  it("copies the log and opens a support mail no longer than the cap, with the whole log on the clipboard", async (t) => {
    const { app, page } = await fresh(t);
    await page.getByRole("button", { name: "Process Only Mode" }).click();
    await saveSettingsDialog(page, (dialog) => dialog.getByLabel("Show debug logs").check());
    await page.getByTestId("sidebar-logs").click();
    const view = page.getByTestId("debug-log-view");
    // Enough lines that the whole log cannot travel in a mail link.
    for (let i = 0; i < 60; i++) {
      await app.test("emit", {
        event: "backend-log",
        payload: { level: "info", message: `line ${i} of a long upload log with some detail`, source: "upload" },
      });
    }
    await view.getByText("line 59 of a long upload log").waitFor();
    // WebKitGTK refuses navigator.clipboard once the click's gesture has passed (the text is
    // built after awaited calls); here the page meets the same refusal.
    await page.evaluate(() => {
      Object.defineProperty(navigator, "clipboard", {
        value: { writeText: () => Promise.reject(new DOMException("Write permission denied.", "NotAllowedError")) },
      });
    });

    await view.getByRole("button", { name: "Copy" }).click();
    await view.getByRole("button", { name: "Copied!" }).waitFor();

    await view.getByRole("button", { name: "Send to Support" }).click();
    // Poll from here: a page-side predicate that awaits would hand back a
    // promise, which counts as true at once.
    const mail = await until("a mail link to be opened", async () =>
      (await app.test("opened")).find((url) => url.startsWith("mailto:")),
    );
    assert.ok(mail.length <= 2000, `mail link of ${mail.length} characters`);
    assert.match(mail, /^mailto:[^?]+\?subject=VantaClip%20Agent%20v0\.1\.13%20-%20Support%20Request&body=Hi%20VantaClip%20Support%2C/);
    const body = decodeURIComponent(mail.split("&body=")[1]);
    assert.match(body, /line 59 of a long upload log/);
    assert.match(body, /earlier log lines left out here/);

    // The shell's clipboard holds the whole export.
    const clipboard = (await app.test("clipboard")).text;
    assert.match(clipboard, /^VantaClip Agent v0\.1\.13\nPlatform: /);
    assert.match(clipboard, /line 0 of a long upload log/);
    assert.match(clipboard, /line 59 of a long upload log/);
  });

  it("shows the session-expired banner after an auth-expired event", async (t) => {
    const { app, page } = await fresh(t);
    await page.getByRole("button", { name: "Process Only Mode" }).click();
    await saveSettingsDialog(page, (dialog) => dialog.getByLabel("Show debug logs").check());
    await page.getByTestId("sidebar-logs").waitFor(); // the log records from now on
    await app.test("emit", { event: "auth-expired", payload: null });
    const banner = page.getByTestId("session-expired-banner");
    await banner.waitFor();
    assert.match(await banner.innerText(), /Session expired\. Please sign in again to continue uploading\./);
    await screenshot(page, "session-expired");
    await page.getByTestId("sidebar-logs").click();
    await page.getByText("Authentication expired - please sign in again").waitFor();
    assert.match(await page.getByTestId("log-row").last().innerText(), /\[ERROR\] \[auth\] Authentication expired/);
    await banner.getByRole("button", { name: "Close" }).click();
    await banner.waitFor({ state: "detached" });
  });

  it("opens the help at the section of the current view", async (t) => {
    const { page } = await fresh(t);
    await page.getByRole("button", { name: "Process Only Mode" }).click();

    const cases = [
      ["add-files", "adding-files"],
      ["downloads", "downloading-media"],
      ["proxy", "queue-management"],
    ];
    for (const [view, section] of cases) {
      await page.getByTestId(`sidebar-${view}`).click();
      await page.getByRole("button", { name: "Help" }).click();
      const dialog = page.getByRole("dialog", { name: "Help" });
      await dialog.waitFor();
      await page.waitForFunction(
        (id) => {
          const content = document.querySelector("[data-testid=help-content]");
          const block = document.getElementById(`help-${id}`);
          return content && block && Math.abs(content.scrollTop - block.offsetTop) < 2;
        },
        section,
      );
      assert.equal(await page.getByTestId(`help-nav-${section}`).getAttribute("aria-current"), "true");
      if (view === "downloads") await screenshot(page, "help");
      await dialog.getByRole("button", { name: "Close" }).click();
      await dialog.waitFor({ state: "detached" });
    }
  });
});
