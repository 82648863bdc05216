// Sign-in, accounts and the connection check against the real core and the
// fake VantaClip service (its demo users: demo@vantaclip.test with two
// accounts, 2fa@vantaclip.test with the code 123456, both with password "demo").
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import {
  launchBrowser,
  openPage,
  reload,
  screenshot,
  startApp,
  startFakeService,
  until,
  whyNotRunnable,
} from "../harness.mjs";

const ACCOUNT_COMMANDS = ["sign_in", "sign_in_2fa", "sign_out", "switch_account", "get_user_info", "test_api_connection", "check_agent_version"];

const missing = await whyNotRunnable(["vantaclip-test-host", "vantaclip-fake-service"], ACCOUNT_COMMANDS);
const CLOSED_PORT = "http://127.0.0.1:9";

describe("sign-in and connection state", { skip: missing ?? false }, () => {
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

  async function fresh(t) {
    const app = await startApp({ endpoint: service.url });
    t.after(() => app.stop());
    const page = await openPage(browser, app);
    t.after(() => page.context().close());
    return { app, page };
  }

  async function signIn(page, email, password) {
    await page.getByRole("button", { name: "Sign In to VantaClip" }).click();
    const dialog = page.getByRole("dialog", { name: "Settings" });
    await dialog.getByPlaceholder("Email").fill(email);
    await dialog.getByPlaceholder("Password").fill(password);
    return dialog;
  }

  /** Signs the demo user in through the dialog and closes it. */
  async function signInAsDemo(page) {
    const dialog = await signIn(page, "demo@vantaclip.test", "demo");
    await dialog.getByRole("button", { name: "Sign In" }).click();
    await dialog.getByTestId("signed-in-user").waitFor();
    await dialog.getByRole("button", { name: "Cancel" }).click();
  }

  it("signs in with a second factor", async (t) => {
    const { app, page } = await fresh(t);
    const dialog = await signIn(page, "2fa@vantaclip.test", "demo");
    await dialog.getByPlaceholder("Password").press("Enter");
    await dialog.getByText("Enter your verification code").waitFor();
    assert.equal(await page.getByTestId("connection-indicator").innerText(), "Not Signed In");

    const code = dialog.getByLabel("Verification code");
    await code.fill("12345");
    assert.equal(await dialog.getByRole("button", { name: "Verify" }).isDisabled(), true);
    await code.fill("000000");
    await dialog.getByRole("button", { name: "Verify" }).click();
    await dialog.getByTestId("sign-in-error").waitFor();
    assert.equal(await page.getByTestId("connection-indicator").innerText(), "Not Signed In");

    await code.fill("123456");
    await screenshot(page, "sign-in-code");
    await dialog.getByRole("button", { name: "Verify" }).click();
    await dialog.getByTestId("signed-in-user").waitFor();
    assert.equal(await dialog.getByTestId("signed-in-user").innerText(), "Second Factor");
    await dialog.getByText("Account: Demo Studio").waitFor();

    await dialog.getByRole("button", { name: "Test Connection" }).click();
    const result = dialog.getByTestId("test-result");
    await result.waitFor();
    assert.equal(await result.innerText(), "Connected: the service accepted your sign-in");

    await dialog.getByRole("button", { name: "Cancel" }).click();
    await page.getByTestId("header-user").waitFor();
    assert.equal(await page.getByTestId("header-user").innerText(), "Second Factor");
    assert.equal(await page.getByTestId("connection-indicator").innerText(), "Connected");
    await page.getByTestId("sidebar-add-files").waitFor();
    assert.ok((await app.invoke("get_settings")).api_key, "the session is stored");
  });

  it("shows the service's refusal of a wrong password", async (t) => {
    const { page } = await fresh(t);
    const dialog = await signIn(page, "demo@vantaclip.test", "wrong");
    await dialog.getByRole("button", { name: "Sign In" }).click();
    const error = dialog.getByTestId("sign-in-error");
    await error.waitFor();
    assert.notEqual(await error.innerText(), "");
    assert.equal(await page.getByTestId("connection-indicator").innerText(), "Not Signed In");
  });

  it("switches accounts from the header and signs out", async (t) => {
    const { app, page } = await fresh(t);
    await signInAsDemo(page);

    const switcher = page.getByTestId("account-switcher");
    await switcher.getByRole("button", { name: "Demo Studio" }).waitFor();
    await switcher.getByRole("button").first().click();
    await switcher.getByText("Switch Account").waitFor();
    await screenshot(page, "account-switcher");
    await switcher.getByRole("menuitemradio", { name: "Demo Agency" }).click();
    await switcher.getByRole("button", { name: "Demo Agency" }).waitFor();
    const settings = await app.invoke("get_settings");
    assert.equal(settings.accounts.find((a) => a.id === settings.active_account_id)?.name, "Demo Agency");

    await page.getByRole("button", { name: "Settings" }).click();
    const again = page.getByRole("dialog", { name: "Settings" });
    await again.getByRole("button", { name: "Sign Out" }).click();
    await again.getByPlaceholder("Password").waitFor();
    await again.getByRole("button", { name: "Cancel" }).click();
    await page.getByTestId("welcome-screen").waitFor();
    assert.equal(await page.getByTestId("connection-indicator").innerText(), "Not Signed In");
    assert.equal((await app.invoke("get_settings")).api_key, "");
  });

  it("works offline with a stored session and turns online when the service answers", async (t) => {
    const { app, page } = await fresh(t);
    await signInAsDemo(page);

    const settings = await app.invoke("get_settings");
    await app.invoke("save_settings", { settings: { ...settings, api_endpoint: CLOSED_PORT } });
    await reload(page);
    await page.locator("[data-testid=connection-indicator][data-status=offline]").waitFor();
    assert.equal(await page.getByTestId("connection-indicator").innerText(), "Offline");
    await page.getByTestId("sidebar-add-files").waitFor();
    await screenshot(page, "offline");

    const now = await app.invoke("get_settings");
    await app.invoke("save_settings", { settings: { ...now, api_endpoint: service.url } });
    await reload(page);
    await page.locator("[data-testid=connection-indicator][data-status=online]").waitFor();
  });

  it("says Offline as soon as a call finds the service unreachable, not at the next check", async (t) => {
    const { app, page } = await fresh(t);
    await signInAsDemo(page);
    await page.locator("[data-testid=connection-indicator][data-status=online]").waitFor();
    // The project list is kept, so the media browser still offers the project once the service is gone.
    await app.invoke("get_projects");
    const settings = await app.invoke("get_settings");
    await app.invoke("save_settings", { settings: { ...settings, api_endpoint: CLOSED_PORT } });

    // What the header says at the moment the media browser says it could not reach the service.
    await page.evaluate(() => {
      new MutationObserver((_, observer) => {
        if (!document.querySelector("[data-testid=media-error]")) return;
        window.__indicatorAtError = document.querySelector("[data-testid=connection-indicator]")?.dataset.status;
        observer.disconnect();
      }).observe(document.body, { subtree: true, childList: true });
    });
    await page.getByTestId("sidebar-media-browser").click();
    const error = page.getByTestId("media-error");
    await error.waitFor();
    assert.match(await error.innerText(), /could not reach the service/);
    assert.equal(await page.evaluate(() => window.__indicatorAtError), "offline");
    assert.equal(await page.getByTestId("connection-indicator").innerText(), "Offline");
  });

  it("treats a session the service rejects as signed out, without the banner", async (t) => {
    const { app, page } = await fresh(t);
    await signInAsDemo(page);

    // Another service knows neither the bearer token nor the refresh token.
    const stranger = await startFakeService();
    t.after(() => stranger.stop());
    const settings = await app.invoke("get_settings");
    await app.invoke("save_settings", { settings: { ...settings, api_endpoint: stranger.url } });
    await reload(page);
    await page.getByTestId("welcome-screen").waitFor();
    assert.equal(await page.getByTestId("connection-indicator").innerText(), "Not Signed In");
    assert.equal(await page.getByTestId("session-expired-banner").count(), 0);
  });
});

describe("update required", { skip: missing ?? false }, () => {
  it("shows only the update screen and opens the package address", async (t) => {
    let outdated;
    try {
      outdated = await startFakeService(["--min-agent-version", "99.0.0", "--min-version", "99.0.0"]);
    } catch (error) {
      t.skip(`the fake service cannot require a version: ${error.message.split("\n")[0]}`);
      return;
    }
    t.after(() => outdated.stop());
    const browser = await launchBrowser();
    t.after(() => browser.close());
    const app = await startApp({ endpoint: outdated.url });
    t.after(() => app.stop());
    const page = await openPage(browser, app);

    const screen = page.getByTestId("update-required-screen");
    await screen.waitFor();
    assert.equal(await page.getByTestId("welcome-screen").count(), 0);
    assert.equal(await page.getByTestId("queue-footer").count(), 1);
    await screenshot(page, "update-required");
    await screen.getByRole("button", { name: "Download Update" }).click();
    const opened = await until("the package address to be opened", async () => {
      const addresses = await app.test("opened");
      return addresses.length > 0 ? addresses : null;
    });
    assert.ok(
      JSON.stringify(opened).includes("/assets/downloads/vantaclip-agent-mac.zip"),
      `opened: ${JSON.stringify(opened)}`,
    );
  });
});
