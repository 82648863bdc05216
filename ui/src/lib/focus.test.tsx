import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { focusKeeper, useFocusFallbackOnRemoval } from "./focus";

(globalThis as Record<string, unknown>).IS_REACT_ACT_ENVIRONMENT = true;

// Cards as the queue draws them: an item per job, its buttons named by aria-label.
function drawCards(ids: string[], label = 'Pause "clip.mov"') {
  document.body.innerHTML = `<main>${ids
    .map((id) => `<div data-job-id="${id}"><button aria-label="Open ${id}">Open</button><button aria-label='${label}'>x</button></div>`)
    .join("")}</main>`;
}

const button = (id: string, label: string) =>
  [...document.querySelectorAll<HTMLElement>(`[data-job-id="${id}"] button`)].find((b) => b.getAttribute("aria-label") === label)!;

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

afterEach(() => {
  document.body.innerHTML = "";
});

describe("focusKeeper moves a lost focus to the nearest sensible control", () => {
  const LABEL = 'Pause "clip.mov"';
  it.each([
    // after: the cards drawn once the action is done; expected: the item whose button of that name takes the focus
    { case: "the same card redrawn, its button's name holding quotes", after: ["a", "b", "c"], expected: "b" },
    { case: "the card removed: the next card's", after: ["a", "c"], expected: "c" },
    { case: "the last card removed: the previous card's", after: ["a"], expected: "a" },
  ])("$case", async ({ after, expected }) => {
    drawCards(["a", "b", "c"], LABEL);
    const pressed = button("b", LABEL);
    pressed.focus();
    const restore = focusKeeper(pressed);
    drawCards(after, LABEL);
    restore();
    await nextFrame();
    await nextFrame();
    expect(document.activeElement).toBe(button(expected, LABEL));
  });

  it("falls back to the first control of the view when no card is left", async () => {
    drawCards(["a"], LABEL);
    const pressed = button("a", LABEL);
    pressed.focus();
    const restore = focusKeeper(pressed);
    document.body.innerHTML = `<main><button>Add Files</button></main>`;
    restore();
    await nextFrame();
    await nextFrame();
    expect(document.activeElement?.textContent).toBe("Add Files");
  });
});

function SignIn() {
  const ref = useFocusFallbackOnRemoval<HTMLButtonElement>();
  return <button ref={ref}>Sign In</button>;
}

describe("a control that goes while it holds the focus", () => {
  it.each([
    { case: "holding the focus: the current view's entry takes it", focusOn: "Sign In", expected: "Add Files" },
    { case: "not holding it: the focus stays where it is", focusOn: "Uploads", expected: "Uploads" },
  ])("$case", async ({ focusOn, expected }) => {
    document.body.innerHTML = `<nav><button>Uploads</button><button aria-current="page">Add Files</button></nav><header></header>`;
    const root = createRoot(document.querySelector("header")!);
    await act(async () => root.render(<SignIn />));
    const byText = (text: string) => [...document.querySelectorAll("button")].find((b) => b.textContent === text)!;
    byText(focusOn).focus();
    await act(async () => root.render(null));
    await nextFrame();
    await nextFrame();
    expect(document.activeElement?.textContent).toBe(expected);
    root.unmount();
  });
});
