import { type RefObject, useEffect, useLayoutEffect, useRef } from "react";

// Where the keyboard focus goes when the control that held it disappears (a
// removed card, a replaced form, a dialog whose opener is gone): never to the
// document's body, from where the next Tab starts over at the top.

/** Whether no control holds the focus. */
export function focusLost(): boolean {
  const active = document.activeElement;
  return !active || active === document.body || !active.isConnected;
}

// The current view's sidebar entry, else the first control of the view or screen shown, else of the page.
const FALLBACKS = ['nav button[aria-current="page"]', "main button:not([disabled])", "button:not([disabled])"];

/** Puts the focus on a sensible control of the page as it is now. */
export function focusFallback(): void {
  for (const selector of FALLBACKS) {
    const target = document.querySelector<HTMLElement>(selector);
    if (!target) continue;
    target.focus();
    if (!focusLost()) return;
  }
}

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

/**
 * Remembers where a list item's button sits before its action runs (items
 * are the elements carrying `attribute`, told apart by its value); the
 * returned function, called once the action is done, moves a lost focus to
 * the same item's button of that name (or its first control), else to the
 * next item's, else the previous item's, else to `focusFallback`.
 */
export function focusKeeper(button: HTMLElement, attribute = "data-job-id"): () => void {
  const selector = `[${attribute}]`;
  const label = button.getAttribute("aria-label");
  const items = [...document.querySelectorAll<HTMLElement>(selector)];
  const at = items.findIndex((item) => item.contains(button));
  const keys = at < 0 ? [] : [items[at], items[at + 1], items[at - 1]].filter(Boolean).map((item) => item.getAttribute(attribute));
  return () => {
    // The action's store changes are drawn by the next frame.
    void nextFrame().then(() => {
      if (!focusLost()) return;
      const now = [...document.querySelectorAll<HTMLElement>(selector)];
      for (const key of keys) {
        const item = now.find((candidate) => candidate.getAttribute(attribute) === key);
        // The name is compared as text, not put into a selector, where its quotes would need escaping.
        const buttons = [...(item?.querySelectorAll<HTMLElement>("button") ?? [])];
        const target =
          (label && buttons.find((candidate) => candidate.getAttribute("aria-label") === label)) ||
          item?.querySelector<HTMLElement>("button:not([disabled]), input:not([disabled])");
        if (target) {
          target.focus();
          return;
        }
      }
      focusFallback();
    });
  };
}

/** A ref whose element takes the focus when it appears while no control holds it (the one before was replaced). */
export function useTakeLostFocus<T extends HTMLElement>(): RefObject<T | null> {
  const ref = useRef<T>(null);
  useEffect(() => {
    if (focusLost()) ref.current?.focus();
  }, []);
  return ref;
}

/**
 * A ref for a control that can go while it holds the focus, later than the
 * action that made it pointless (the header's Sign In, replaced once the
 * signed-in user is known): when it goes with the focus on it, the focus
 * moves to `focusFallback`'s control.
 */
export function useFocusFallbackOnRemoval<T extends HTMLElement>(): RefObject<T | null> {
  const ref = useRef<T>(null);
  // A layout effect's clean-up runs before the element leaves the document, while it still holds the focus.
  useLayoutEffect(() => {
    const element = ref.current;
    return () => {
      if (!element || element !== document.activeElement) return;
      void nextFrame().then(() => {
        if (focusLost()) focusFallback();
      });
    };
  }, []);
  return ref;
}
