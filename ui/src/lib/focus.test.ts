import { afterEach, describe, expect, it } from "vitest";
import { focusKeeper } from "./focus";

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
