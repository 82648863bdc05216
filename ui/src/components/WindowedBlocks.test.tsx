import { act } from "react";
import { describe, expect, it } from "vitest";
import { drawingArea } from "../testing/drawingArea";
import { positionBlocks, WindowedBlocks } from "./WindowedBlocks";

const view = drawingArea();
const COUNT = 40;

/** A list of 40 cards, in blocks of 10, between two buttons; the browser's Tab is played by hand below. */
async function show() {
  await act(async () =>
    view.root.render(
      <>
        <button type="button">Before</button>
        <WindowedBlocks
          role="list"
          data-testid="list"
          blocks={positionBlocks(COUNT, 10)}
          itemHeight={100}
          renderBlock={(block) =>
            Array.from({ length: block.to - block.from }, (_, i) => (
              <div key={block.from + i} role="listitem">
                <button type="button">Card {block.from + i + 1}</button>
              </div>
            ))
          }
        />
        <button type="button">After</button>
      </>,
    ),
  );
  return view.container.querySelector<HTMLElement>("[data-testid=list]")!;
}

const button = (name: string) => [...view.container.querySelectorAll("button")].find((each) => each.textContent === name)!;
const drawn = () => [...view.container.querySelectorAll("[role=listitem] button")].map((each) => each.textContent);

async function scrollTo(list: HTMLElement, top: number) {
  list.scrollTop = top;
  await act(async () => list.dispatchEvent(new Event("scroll")));
}

/** Tab (or Shift+Tab) from `from` as the browser does it: the key, then the next control drawn in the page's order. */
async function tab(from: HTMLElement, { back = false } = {}) {
  await act(async () => from.focus());
  const controls = [...view.container.querySelectorAll<HTMLElement>("button")];
  const next = controls[controls.indexOf(from) + (back ? -1 : 1)];
  await act(async () => {
    from.dispatchEvent(new KeyboardEvent("keydown", { key: "Tab", shiftKey: back, bubbles: true }));
    next.focus();
  });
  return (document.activeElement as HTMLElement).textContent;
}

describe("Tab into a windowed list", () => {
  it("lands on its first card from above and on its last from below, however far it is scrolled", async () => {
    const list = await show();
    await scrollTo(list, 3000);
    expect(drawn()).not.toContain("Card 1");
    expect(await tab(button("Before"))).toBe("Card 1");

    await scrollTo(list, 0);
    expect(drawn()).not.toContain("Card 40");
    expect(await tab(button("After"), { back: true })).toBe("Card 40");
  });

  it("moves from card to card inside it, and to where the page's focus is put", async () => {
    const list = await show();
    await scrollTo(list, 3000);
    const [first, second] = drawn();
    expect(await tab(button(first!))).toBe(second);
    // Not a Tab: the page itself puts the focus on a card (it follows its job).
    await act(async () => button("After").focus());
    await act(async () => button(first!).focus());
    expect(document.activeElement?.textContent).toBe(first);
  });
});
