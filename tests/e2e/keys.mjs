// The page from the keyboard alone: what holds the focus, and Tab, Shift+Tab
// and Enter to reach and press a control, as a user without a mouse does.
import { until } from "./harness.mjs";

/**
 * What holds the focus: "[card name] kind name" for a named control (kind the
 * role or tag), else its test id, else the region's kind and label; "body"
 * when nothing does.
 */
export const focused = (page) =>
  page.evaluate(() => {
    const active = document.activeElement;
    if (!active || active === document.body) return "body";
    if (active.dataset.testid && !active.hasAttribute("aria-label")) return active.dataset.testid;
    const kind = active.getAttribute("role") ?? active.tagName.toLowerCase();
    const label = active.getAttribute("aria-label");
    if (!active.matches("button, input, select, textarea, a[href]")) return label ? `${kind} ${label}` : kind;
    const card = active.closest("[data-testid=download-card], [data-testid=job-card]");
    const owner = card ? `${card.dataset.filename ?? card.querySelector("[data-testid=job-name]")?.textContent} ` : "";
    return `${owner}${kind} ${label ?? active.textContent.trim()}`;
  });

/** Waits until the focus is on `expected` (or on one of a list of controls). */
export async function focusIs(page, expected) {
  const allowed = [expected].flat();
  let last;
  await until(`the focus on ${allowed.join(" or ")}`, async () => allowed.includes((last = await focused(page)))).catch((error) => {
    throw new Error(`${error.message} (it is on ${last})`);
  });
}

/** Presses Tab (Shift+Tab with `back`) until the focus is on `expected`; fails when it is not reached. */
export async function tabTo(page, expected, { back = false } = {}) {
  const seen = [];
  for (let presses = 0; presses < 80; presses++) {
    const now = await focused(page);
    if (now === expected) return;
    seen.push(now);
    await page.keyboard.press(back ? "Shift+Tab" : "Tab");
  }
  throw new Error(`Tab never reached ${expected}: ${seen.join(" > ")}`);
}

/** Reaches a control with Tab and presses Enter on it. */
export async function press(page, control) {
  await tabTo(page, control);
  await page.keyboard.press("Enter");
}
