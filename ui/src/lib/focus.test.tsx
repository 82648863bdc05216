import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFocusGuard } from "./focus";

// The page's parts as the guard meets them: the sidebar with the current
// view's entry, a view with cards (items keyed by data-job-id) and toolbars,
// a dialog with sections. Controls are found by their accessible name.

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));
async function settled() {
  // The guard acts on the frame after a change; a second frame for what it did.
  await nextFrame();
  await nextFrame();
}

const PAGE = `
  <header><button>Sign In</button></header>
  <nav><button aria-current="page">Proxy Queue</button><button>Uploads</button></nav>
  <main>
    <div role="toolbar" aria-label="Actions"><button>Pause All</button><button>Clear Completed</button></div>
    <div role="list" aria-label="Jobs">
      <div data-job-id="a"><button aria-label="Retry">r</button><button aria-label="Cancel">x</button></div>
      <div data-job-id="b"><button aria-label="Retry">r</button><button aria-label="Cancel">x</button></div>
      <div data-job-id="c"><button aria-label="Retry">r</button><button aria-label="Cancel">x</button></div>
    </div>
    <button>Refresh</button>
  </main>
  <footer><button>Start Processing</button><button>Help</button></footer>
  <div role="dialog" aria-label="Settings" tabindex="-1">
    <button aria-label="Close">x</button>
    <section id="account"><div id="box"><button>Sign Out</button></div><button>Test Connection</button></section>
  </div>`;

/** The control of that name, in the card `item` when given. */
function control(name: string, item?: string): HTMLElement {
  const scope = item ? document.querySelector(`[data-job-id="${item}"]`)! : document;
  const found = [...scope.querySelectorAll<HTMLElement>("button, input")].find(
    (element) => (element.getAttribute("aria-label") ?? element.textContent) === name,
  );
  if (!found) throw new Error(`no control ${name}`);
  return found;
}

/** What holds the focus: "name" or "name in card", a card's key, a region's tag or role, or "body". */
function focused(): string {
  const active = document.activeElement as HTMLElement | null;
  if (!active || active === document.body) return "body";
  if (active.hasAttribute("data-job-id")) return active.getAttribute("data-job-id")!;
  if (active.matches("button, input")) {
    const item = active.closest("[data-job-id]")?.getAttribute("data-job-id");
    const name = active.getAttribute("aria-label") ?? active.textContent ?? "";
    return item ? `${name} in ${item}` : name;
  }
  return active.getAttribute("role") ?? active.tagName.toLowerCase();
}

let stop: () => void;
beforeEach(() => {
  document.body.innerHTML = PAGE;
  stop = installFocusGuard();
});
afterEach(() => {
  stop();
  document.body.innerHTML = "";
});

describe("a control that goes while it holds the focus", () => {
  it.each([
    {
      case: "a card removed: its list, never the next card's control of that name",
      focus: ["Cancel", "b"],
      change: () => document.querySelector('[data-job-id="b"]')!.remove(),
      expected: "list",
    },
    {
      case: "the last card removed: its list, never the previous card's control",
      focus: ["Cancel", "c"],
      change: () => document.querySelector('[data-job-id="c"]')!.remove(),
      expected: "list",
    },
    {
      case: "a card whose controls all went: the card itself",
      focus: ["Cancel", "b"],
      change: () => {
        for (const button of document.querySelectorAll('[data-job-id="b"] button')) button.remove();
      },
      expected: "b",
    },
    {
      case: "the card drawn anew: the same card's control of that name",
      focus: ["Cancel", "b"],
      change: () => {
        const card = document.querySelector('[data-job-id="b"]')!;
        card.replaceWith(card.cloneNode(true));
      },
      expected: "Cancel in b",
    },
    {
      case: "its button replaced in the card (Retry gives way to Pause): the card's first control",
      focus: ["Retry", "a"],
      change: () => control("Retry", "a").replaceWith(Object.assign(document.createElement("button"), { textContent: "Pause" })),
      expected: "Pause in a",
    },
    {
      case: "a toolbar's button gone: the toolbar's first control",
      focus: ["Clear Completed"],
      change: () => control("Clear Completed").remove(),
      expected: "Pause All",
    },
    {
      case: "a section's form replaced: its first field",
      focus: ["Sign Out"],
      change: () => {
        document.getElementById("box")!.outerHTML = `<div><input aria-label="Email"><button>Sign In</button></div>`;
      },
      expected: "Email",
    },
    {
      case: "a form replaced by what takes the focus: that",
      focus: ["Sign Out"],
      change: () => {
        document.getElementById("box")!.outerHTML = `<div role="group" tabindex="-1" data-takes-focus aria-label="Signed in">who</div>`;
      },
      expected: "group",
    },
    {
      case: "the view's content replaced: the current view's sidebar entry",
      focus: ["Refresh"],
      change: () => {
        document.querySelector("main")!.innerHTML = "<p>No jobs in queue.</p><button>Later</button>";
      },
      expected: "Proxy Queue",
    },
    {
      case: "the header's button gone: the current view's sidebar entry",
      focus: ["Sign In"],
      change: () => control("Sign In").remove(),
      expected: "Proxy Queue",
    },
  ])("$case", async ({ focus: [name, item], change, expected }) => {
    control(name, item).focus();
    await settled();
    change();
    await settled();
    expect(focused()).toBe(expected);
  });
});

describe("a card that leaves its list while one of its controls holds the focus", () => {
  const cardB = () => document.querySelector('[data-job-id="b"]')!;
  /**
   * With card b's control `name` focused, takes the card out of the list;
   * the returned function puts it back as `html` (its job in another state).
   */
  async function takeOutFocused(name: string): Promise<(html: string) => Promise<void>> {
    control(name, "b").focus();
    await settled();
    const card = cardB();
    const next = card.nextElementSibling;
    card.remove();
    await settled();
    return async (html) => {
      const back = Object.assign(document.createElement("div"), { innerHTML: html }).firstElementChild!;
      document.querySelector('[role="list"]')!.insertBefore(back, next);
      await settled();
    };
  }

  it.each([
    {
      case: "on what took the control's place",
      focus: "Retry",
      back: '<div data-job-id="b"><button aria-label="Pause upload">p</button></div>',
      expected: "Pause upload in b",
    },
    {
      case: "on its own control of that name",
      focus: "Cancel",
      back: '<div data-job-id="b"><button aria-label="Retry">r</button><button aria-label="Cancel">x</button></div>',
      expected: "Cancel in b",
    },
  ])("follows its job back: the focus waits on the list, then returns to the card, $case", async ({ focus, back, expected }) => {
    const putBack = await takeOutFocused(focus);
    expect(focused()).toBe("list");
    await putBack(back);
    expect(focused()).toBe(expected);
  });

  it("stays where the user moved meanwhile", async () => {
    const putBack = await takeOutFocused("Retry");
    control("Refresh").focus();
    await settled();
    await putBack('<div data-job-id="b"><button aria-label="Retry">r</button></div>');
    expect(focused()).toBe("Refresh");
  });

  it("goes to the view's entry when the list goes too, and still follows the job when it is listed again", async () => {
    control("Retry", "b").focus();
    await settled();
    const list = document.querySelector('[role="list"]')!;
    const empty = Object.assign(document.createElement("p"), { textContent: "No jobs in this queue." });
    list.replaceWith(empty);
    await settled();
    expect(focused()).toBe("Proxy Queue");
    empty.replaceWith(list);
    await settled();
    expect(focused()).toBe("Retry in b");
  });
});

describe("a control disabled while it holds the focus", () => {
  it.each([
    { name: "Start Processing", region: "footer" },
    { name: "Test Connection", region: "dialog" },
    { name: "Refresh", region: "main" },
  ])("$name: the focus waits on the $region and comes back once it is enabled", async ({ name, region }) => {
    const button = control(name) as HTMLButtonElement;
    button.focus();
    button.disabled = true;
    await settled();
    expect(focused()).toBe(region);
    button.disabled = false;
    await settled();
    expect(focused()).toBe(name);
  });

  it("comes back when the browser took the focus off it while disabled, and it is enabled again", async () => {
    const refresh = control("Refresh") as HTMLButtonElement;
    refresh.focus();
    await settled();
    refresh.disabled = true;
    await Promise.resolve(); // the page's change is seen, before the next frame
    refresh.blur(); // the browser's own fix-up of a focus on a disabled control
    refresh.disabled = false;
    await settled();
    expect(focused()).toBe("Refresh");
  });

  it("stays where the user moved meanwhile, and goes on from the region when the control went", async () => {
    const test = control("Test Connection") as HTMLButtonElement;
    test.focus();
    test.disabled = true;
    await settled();
    control("Sign Out").focus();
    test.disabled = false;
    await settled();
    expect(focused()).toBe("Sign Out");

    const refresh = control("Refresh") as HTMLButtonElement;
    refresh.focus();
    refresh.disabled = true;
    await settled();
    expect(focused()).toBe("main");
    refresh.remove();
    await settled();
    expect(focused()).toBe("Proxy Queue");
  });
});

describe("a focus the user took away", () => {
  it("stays away after a press outside any control, also when that control goes", async () => {
    control("Help").focus();
    await settled();
    document.dispatchEvent(new Event("pointerdown"));
    control("Help").blur();
    await settled();
    expect(focused()).toBe("body");
    control("Help").remove();
    await settled();
    expect(focused()).toBe("body");
  });

  it("stays away when it left the page (Tab past the last control)", async () => {
    control("Help").focus();
    await settled();
    control("Help").blur();
    await settled();
    expect(focused()).toBe("body");
  });
});
