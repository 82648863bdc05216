import { type HTMLAttributes, type ReactNode, useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";

/**
 * A run of list items drawn together: positions [from, to) of the list, and
 * a key that names the same block from one drawing to the next.
 */
export interface ListBlock {
  key: number;
  from: number;
  to: number;
}

/**
 * Where an item stands in its whole list (1-based) and that list's length:
 * only some items are drawn, so each tells a screen reader its place.
 */
export interface ListPlace {
  position?: number;
  listLength?: number;
}

/** The attributes of a list item that tell its place. */
export function listItem({ position, listLength }: ListPlace) {
  return { role: "listitem", "aria-posinset": position, "aria-setsize": listLength } as const;
}

/** Blocks of `size` items by position. */
export function positionBlocks(count: number, size: number): ListBlock[] {
  const blocks: ListBlock[] = [];
  for (let from = 0; from < count; from += size) blocks.push({ key: from / size, from, to: Math.min(count, from + size) });
  return blocks;
}

/**
 * The blocks [first, last) that reach into the band from `top - margin` to
 * `top + height + margin`, given the blocks' heights; at least one block
 * when there are any.
 */
export function blocksInView(heights: readonly number[], top: number, height: number, margin: number): [number, number] {
  const start = top - margin;
  const end = top + height + margin;
  let first = -1;
  let last = 0;
  let offset = 0;
  for (let i = 0; i < heights.length; i++) {
    const next = offset + heights[i];
    if (next > start && offset < end) {
      if (first < 0) first = i;
      last = i + 1;
    }
    offset = next;
    if (offset >= end) break;
  }
  if (first < 0) {
    // Scrolled past what the estimates reach: the last blocks.
    first = Math.max(0, heights.length - 1);
    last = heights.length;
  }
  return [first, last];
}

/** The blocks from the end that fill `height + margin`. */
function blocksAtEnd(heights: readonly number[], height: number, margin: number): [number, number] {
  let first = heights.length;
  let filled = 0;
  while (first > 0 && filled < height + margin) {
    first -= 1;
    filled += heights[first];
  }
  return [first, heights.length];
}

/** What Tab stops at. */
const TABBABLE =
  'a[href], button:not(:disabled), input:not(:disabled), select:not(:disabled), textarea:not(:disabled), [tabindex]:not([tabindex="-1"])';

/**
 * The direction of the Tab key press being handled now, if any, as the
 * document hears it: the focus it moves is the keyboard's, not the page's.
 */
function useTabDirection() {
  const direction = useRef<"forward" | "back" | null>(null);
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== "Tab") return;
      direction.current = event.shiftKey ? "back" : "forward";
      // The focus moves during this key press, before any timer runs.
      setTimeout(() => (direction.current = null));
    };
    document.addEventListener("keydown", onKeyDown, true);
    return () => document.removeEventListener("keydown", onKeyDown, true);
  }, []);
  return direction;
}

interface Props extends Omit<HTMLAttributes<HTMLDivElement>, "children"> {
  blocks: ListBlock[];
  /** Draws one block's items; memoize it, so a block whose items did not change is not drawn again. */
  renderBlock: (block: ListBlock) => ReactNode;
  /** The height of one item, for blocks not measured yet. */
  itemHeight: number;
  blockClassName?: string;
  /**
   * Whenever this value changes, the list scrolls to its end and keeps the
   * end in view (while its last blocks are measured) until scrolled away:
   * the log, which shows its newest entry whenever it changes.
   */
  scrollToEndOn?: unknown;
}

/**
 * A scrolling list that draws only the blocks in and near its view; the
 * others are stand-ins of their measured (or estimated) height, so the list
 * scrolls as if all were there, and a long list costs no more to show or to
 * change than a short one. The block holding the focus, and its neighbours,
 * stay drawn: Tab and Shift+Tab move from card to card through the whole
 * list (the browser scrolls each focused control into view, which draws the
 * blocks there). Tab into the list from above lands on its first card, and
 * Shift+Tab from below on its last, however far it is scrolled: the browser
 * alone would land on the first or last card drawn, leaving out the others.
 */
export function WindowedBlocks({ blocks, renderBlock, itemHeight, blockClassName, scrollToEndOn, ...rest }: Props) {
  const scroller = useRef<HTMLDivElement>(null);
  const measured = useRef(new Map<number, number>());
  const drawn = useRef(new Map<number, HTMLDivElement>());
  const followsEnd = scrollToEndOn !== undefined;
  const stuckToEnd = useRef(false);
  const endSeen = useRef<unknown>(undefined);
  const jumpToEnd = followsEnd && !Object.is(scrollToEndOn, endSeen.current);
  const [range, setRange] = useState<[number, number] | null>(null);
  const [pinned, setPinned] = useState<number | null>(null);
  const tabbing = useTabDirection();
  // The end of the list a Tab from outside entered, drawn now, to take the focus.
  const [entering, setEntering] = useState<"first" | "last" | null>(null);

  const heightsOf = (list: ListBlock[]) =>
    list.map((block) => measured.current.get(block.key) ?? (block.to - block.from) * itemHeight);
  const viewHeight = () => scroller.current?.clientHeight || (typeof window === "undefined" ? 800 : window.innerHeight);
  // Half a screen drawn beyond each edge: a scroll by the wheel or by Page Down meets drawn cards.
  const margin = (height: number) => Math.max(height / 2, 300);

  const heights = heightsOf(blocks);
  let [first, last] = range ?? blocksInView(heights, 0, viewHeight(), margin(viewHeight()));
  if (jumpToEnd || (followsEnd && stuckToEnd.current)) [first, last] = blocksAtEnd(heights, viewHeight(), margin(viewHeight()));
  first = Math.min(first, Math.max(0, blocks.length - 1));
  last = Math.min(Math.max(last, first + 1), blocks.length);

  // What the handlers below read between drawings (set once each drawing is in the page).
  const latest = useRef({ blocks, first, last });

  // Measures the drawn blocks, keeps the end in view while it should be, and
  // draws again only when the view now reaches other blocks: the stand-ins
  // are made of blocks not drawn, so a drawn block that grows needs nothing.
  const update = () => {
    const element = scroller.current;
    if (!element) return;
    for (const [key, block] of drawn.current) {
      const height = block.offsetHeight;
      if (height > 0) measured.current.set(key, height);
    }
    if (followsEnd && stuckToEnd.current) element.scrollTop = element.scrollHeight;
    const height = element.clientHeight || viewHeight();
    const next = blocksInView(heightsOf(latest.current.blocks), element.scrollTop, height, margin(height));
    if (next[0] !== latest.current.first || next[1] !== latest.current.last) {
      setRange((old) => (old && old[0] === next[0] && old[1] === next[1] ? old : next));
    }
  };
  const updateNow = useRef(update);

  // Before the browser paints.
  useLayoutEffect(() => {
    latest.current = { blocks, first, last };
    updateNow.current = update;
    // Keys of blocks long gone (the log's oldest) are forgotten now and then.
    if (measured.current.size > 2 * blocks.length + 64) {
      const live = new Set(blocks.map((block) => block.key));
      for (const key of measured.current.keys()) if (!live.has(key)) measured.current.delete(key);
    }
    if (jumpToEnd) {
      endSeen.current = scrollToEndOn;
      stuckToEnd.current = true;
    }
    update();
  });

  // A block whose items grow or shrink (a card showing its error) and a view
  // that changes its height are measured again. Made once the list is in the
  // page; blocks drawn later are observed as they come (blockRef).
  const observer = useRef<ResizeObserver | null>(null);
  useLayoutEffect(() => {
    if (typeof ResizeObserver === "undefined") return;
    const watcher = new ResizeObserver(() => updateNow.current());
    observer.current = watcher;
    if (scroller.current) watcher.observe(scroller.current);
    for (const block of drawn.current.values()) watcher.observe(block);
    return () => {
      watcher.disconnect();
      observer.current = null;
    };
  }, []);

  // One callback for every block, so a block drawn again is not taken off and put back;
  // each block's key is on its element.
  const blockRef = useCallback((element: HTMLDivElement | null) => {
    if (!element) return;
    const key = Number(element.dataset.blockKey);
    drawn.current.set(key, element);
    observer.current?.observe(element);
    return () => {
      observer.current?.unobserve(element);
      if (drawn.current.get(key) === element) drawn.current.delete(key);
    };
  }, []);

  useLayoutEffect(() => {
    if (!entering) return;
    setEntering(null);
    const controls = [...(scroller.current?.querySelectorAll<HTMLElement>(TABBABLE) ?? [])];
    (entering === "first" ? controls[0] : controls.at(-1))?.focus();
  }, [entering]);

  const onScroll = () => {
    const element = scroller.current;
    if (!element) return;
    if (followsEnd) stuckToEnd.current = element.scrollTop + element.clientHeight >= element.scrollHeight - 2;
    update();
  };

  const shown = (index: number) =>
    (index >= first && index < last) || (pinned !== null && index >= pinned - 1 && index <= pinned + 1);

  const children: ReactNode[] = [];
  let gap = 0;
  const flushGap = (before: number) => {
    if (gap > 0) children.push(<div key={`gap-${before}`} aria-hidden="true" style={{ height: gap }} />);
    gap = 0;
  };
  blocks.forEach((block, index) => {
    if (!shown(index)) {
      gap += heights[index];
      return;
    }
    flushGap(block.key);
    children.push(
      <div
        key={block.key}
        ref={blockRef}
        role="presentation"
        data-block-key={block.key}
        data-block-index={index}
        className={blockClassName}
      >
        {renderBlock(block)}
      </div>,
    );
  });
  flushGap(-1);

  return (
    <div
      {...rest}
      ref={scroller}
      onScroll={onScroll}
      onFocus={(event) => {
        const block = (event.target as HTMLElement).closest<HTMLElement>("[data-block-index]");
        if (!block) return;
        const direction = tabbing.current;
        const fromOutside = !scroller.current?.contains(event.relatedTarget as Node | null);
        const end = direction === "back" ? blocks.length - 1 : 0;
        if (direction && fromOutside && Number(block.dataset.blockIndex) !== end) {
          // Tabbed in past the end not drawn: draw it, then move the focus there.
          setPinned(end);
          setEntering(direction === "back" ? "last" : "first");
          return;
        }
        setPinned(Number(block.dataset.blockIndex));
      }}
      onBlur={(event) => {
        if (!scroller.current?.contains(event.relatedTarget as Node | null)) setPinned(null);
      }}
    >
      {children}
    </div>
  );
}
