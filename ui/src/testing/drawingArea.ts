// A fresh element for each test to draw the page's components into, with its
// React root; unmounted and removed after the test.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach } from "vitest";

(globalThis as Record<string, unknown>).IS_REACT_ACT_ENVIRONMENT = true;

export interface DrawingArea {
  root: Root;
  container: HTMLDivElement;
}

/** Call at the top of a test file; the area's root and container change for every test. */
export function drawingArea(): DrawingArea {
  const area = {} as DrawingArea;
  beforeEach(() => {
    area.container = document.createElement("div");
    document.body.append(area.container);
    area.root = createRoot(area.container);
  });
  afterEach(() => {
    act(() => area.root.unmount());
    area.container.remove();
  });
  return area;
}
