// The bridge as a page of the app's own origin sees it, in a real browser
// engine: a command answered by the real core, the bridge's exact errors,
// events in the order the core emitted them, the OS constants, and the
// document's security policy naming the script it runs.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { after, before, describe, it } from "node:test";
import { launchBrowser, missingParts, newContext, startApp } from "../harness.mjs";

describe("shell bridge through the test host", { skip: missingParts("vantaclip-test-host") ?? false }, () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  it("invokes a command and receives the core's events in order", async (t) => {
    const app = await startApp();
    t.after(() => app.stop());
    const context = await newContext(browser);
    t.after(() => context.close());
    const page = await context.newPage();
    const violations = [];
    page.on("console", (message) => {
      if (/Content Security Policy/i.test(message.text())) violations.push(message.text());
    });
    await page.goto(app.url + "/some/route/the/page/owns");

    // Subscribe the way the page's bridge does, then call the core.
    await page.evaluate(async () => {
      window.__seen = [];
      const source = new EventSource("/__events");
      for (const name of ["job-status", "drag-drop", "auth-expired"]) {
        source.addEventListener(name, (event) => window.__seen.push([name, JSON.parse(event.data)]));
      }
      await new Promise((resolve) => source.addEventListener("open", resolve, { once: true }));
    });
    const answers = await page.evaluate(async () => {
      const call = async (body) =>
        (await fetch("/__invoke", { method: "POST", body: JSON.stringify(body) })).json();
      return {
        settings: await call({ cmd: "get_settings", args: {} }),
        missing: await call({ cmd: "save_last_used_project", args: { other: 1 } }),
        unknown: await call({ cmd: "Get_settings", args: {} }),
      };
    });
    assert.equal(answers.settings.ok, true);
    assert.equal(answers.settings.value.api_endpoint, "http://127.0.0.1:9");
    assert.equal(answers.settings.value.max_concurrent_jobs, 2);
    assert.deepEqual(answers.missing, {
      ok: false,
      error:
        "invalid args `projectId` for command `save_last_used_project`: " +
        "command save_last_used_project missing required key projectId",
      kind: "invalid_argument",
    });
    assert.deepEqual(answers.unknown, { ok: false, error: "Command Get_settings not found", kind: "not_found" });

    // Events from the core arrive in the order they were emitted.
    for (let i = 0; i < 5; i += 1) {
      await app.test("emit", { event: "job-status", payload: { id: `job-${i}`, status: "pending", error: null } });
    }
    await app.test("emit", { event: "auth-expired", payload: null });
    await app.test("drop", { paths: ["/videos/a.mov", "/videos/b b.mov"] });
    await page.waitForFunction(() => window.__seen.length === 8);
    const seen = await page.evaluate(() => window.__seen);
    assert.deepEqual(
      seen.slice(0, 5).map(([, payload]) => payload.id),
      ["job-0", "job-1", "job-2", "job-3", "job-4"],
    );
    assert.deepEqual(seen[5], ["auth-expired", null]);
    assert.deepEqual(seen[6], ["drag-drop", { type: "enter", paths: [] }]);
    assert.deepEqual(seen[7], ["drag-drop", { type: "drop", paths: ["/videos/a.mov", "/videos/b b.mov"] }]);

    // The document: OS constants before the page's scripts, and a policy that
    // names the page's script by the hash of the bytes served.
    const os = await page.evaluate(() => window.__vantaclip_os);
    assert.equal(os.platform, "linux");
    assert.equal(os.family, "unix");
    assert.equal(os.eol, "\n");
    const document = await app.fetch("/");
    const policy = document.headers.get("content-security-policy");
    assert.match(policy, /connect-src 'self'$/);
    const script = /src="(\/assets\/[^"]+\.js)"/.exec(await document.text())?.[1];
    assert.ok(script, "the document loads its program");
    const served = Buffer.from(await (await app.fetch(script)).arrayBuffer());
    const hash = `'sha256-${createHash("sha256").update(served).digest("base64")}'`;
    assert.ok(policy.includes(hash), `${policy} names ${hash}`);
    assert.deepEqual(violations, []);
  });

  it("refuses shell facilities and addresses outside the permission table and scopes", async (t) => {
    const app = await startApp();
    t.after(() => app.stop());
    const shell = async (body) => (await app.fetch("/__shell", { method: "POST", body: JSON.stringify(body) })).json();
    assert.deepEqual(await shell({ shell: "app_version", args: {} }), { ok: true, value: "0.1.13" });
    assert.deepEqual(await shell({ shell: "open_url", args: { url: "https://example.com/x" } }), { ok: true, value: null });
    for (const url of ["file:///etc/passwd", "mailto:", "javascript:alert(1)"]) {
      assert.deepEqual(await shell({ shell: "open_url", args: { url } }), {
        ok: false,
        error: `Not allowed to open url ${url}`,
        kind: "invalid_argument",
      });
    }
    assert.deepEqual(await shell({ shell: "set_title", args: { title: "x" } }), {
      ok: false,
      error: "Shell facility set_title not found",
      kind: "not_found",
    });
    assert.deepEqual(await app.test("opened"), ["https://example.com/x"]);
  });
});
