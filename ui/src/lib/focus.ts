// Where the keyboard focus goes when the control that held it changes or
// goes away (a card removed, a button replaced, a form step swapped, a
// button disabled while its work runs): never to the document's body, from
// where the next Tab starts over at the top. One guard for the whole page
// (installFocusGuard) watches the focused control and, once it is gone or
// disabled, moves the focus by one rule:
//
// - Disabled (its work runs, or it has nothing to act on): the focus waits on
//   the region around it (the dialog, the view, the footer), where Enter
//   does nothing, and goes back to the control when it is enabled again,
//   unless the user has moved on meanwhile.
// - Gone from a list item (a job or download card): to the control of that
//   name in the same item, else that item's first control, else the item
//   itself. Never to another item's control: Enter there would act on a job
//   the user did not choose. When the item itself is gone (its job left the
//   list, for a moment or for good), the focus waits on the list (else where
//   the next rules put it) and follows the job back when its item returns,
//   unless the user has moved on meanwhile. Likewise a dialog whose action
//   sent its jobs out of their list closes onto that list (focusWaitOn).
// - Gone from a part of a view (a section, a toolbar, a group, the footer):
//   to the control of that name there (the one that took its place), else to
//   the element there that takes the focus (the signed-in box), else to its
//   first control.
// - Otherwise (the whole view changed): the current view's sidebar entry.

/** Marks the element that takes the focus when the control that held it was replaced around it. */
export const TAKES_FOCUS = "data-takes-focus";
/** Set on a region the guard made focusable to hold the focus for a disabled control. */
const HOLDER_MARK = "data-focus-holder";

const CONTROLS = 'a[href], button, input, select, textarea, [tabindex]:not([tabindex="-1"])';
const ITEM_KEY = "data-job-id";
/** Where the focus waits for an item that left. */
const LISTS = '[role="list"]';
/** The parts of a view whose controls belong together. */
const SCOPES = '[role="dialog"], [role="group"], [role="toolbar"], section, form, footer, main';
/** The regions that hold the focus while their control is disabled. */
const HOLDERS = '[role="dialog"], main, footer, header, nav';

function isDisabled(element: Element): boolean {
  return element.matches(":disabled");
}

/** Whether the element can take the focus from the keyboard now. */
function usable(element: Element): boolean {
  return (
    element instanceof HTMLElement &&
    element.isConnected &&
    !isDisabled(element) &&
    !element.closest("[inert], [hidden]") &&
    (element.tabIndex >= 0 || element.hasAttribute(TAKES_FOCUS))
  );
}

/** The accessible name as the page gives it: the label, else the text. */
function nameOf(element: Element): string {
  return element.getAttribute("aria-label") ?? element.textContent?.trim() ?? "";
}

/** Whether no usable control holds the focus (a disabled one does not count). */
export function focusLost(): boolean {
  const active = document.activeElement;
  return !active || active === document.body || !active.isConnected || isDisabled(active);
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

/** Where the focused control sat, kept up to date while it holds the focus. */
interface Place {
  element: HTMLElement;
  /** It was disabled while it held the focus (the browser may then take the focus off it). */
  disabled?: boolean;
  name: string;
  /** Its list item's key (its job), null outside a list. */
  item: string | null;
  /** Its ancestors, nearest first. */
  ancestors: HTMLElement[];
}

function placeOf(element: HTMLElement): Place {
  const ancestors: HTMLElement[] = [];
  for (let node = element.parentElement; node && node !== document.body; node = node.parentElement) ancestors.push(node);
  const item = element.closest(`[${ITEM_KEY}]`)?.getAttribute(ITEM_KEY) ?? null;
  return { element, name: nameOf(element), item, ancestors };
}

function itemOf(key: string): HTMLElement | undefined {
  return [...document.querySelectorAll<HTMLElement>(`[${ITEM_KEY}]`)].find((item) => item.getAttribute(ITEM_KEY) === key);
}

function controlsIn(scope: Element): HTMLElement[] {
  return [...scope.querySelectorAll<HTMLElement>(CONTROLS)].filter(usable);
}

/** The control named like the one that went, else (when asked) the focus taker, else the first control. */
function targetIn(scope: Element, name: string, takerFirst: boolean): HTMLElement | undefined {
  const controls = controlsIn(scope);
  const named = name ? controls.find((control) => nameOf(control) === name) : undefined;
  const taker = takerFirst ? [...scope.querySelectorAll<HTMLElement>(`[${TAKES_FOCUS}]`)].find(usable) : undefined;
  return named ?? taker ?? controls[0];
}

function focusOn(element: HTMLElement): void {
  element.focus({ preventScroll: false });
}

/** Makes a region focusable (once) and puts the focus on it. */
function focusRegion(region: HTMLElement): void {
  if (region.tabIndex < 0 && !region.hasAttribute("tabindex")) {
    region.setAttribute("tabindex", "-1");
    region.setAttribute(HOLDER_MARK, "");
  }
  region.focus({ preventScroll: true });
}

/**
 * Puts the focus on a region to wait there, as it waits on a list whose
 * focused card left: a dialog whose action sent its jobs out of the list
 * they were in closes onto that list.
 */
export function focusWaitOn(region: HTMLElement): void {
  focusRegion(region);
}

/**
 * Moves the focus from a control that is gone, by the rule at the top of this
 * file. Answers whether the focus now waits for the control's item to return.
 */
function moveFrom(place: Place): boolean {
  if (place.item !== null) {
    const item = itemOf(place.item);
    if (item) {
      const target = targetIn(item, place.name, false);
      if (target) focusOn(target);
      else focusRegion(item);
      return false;
    }
    const list = place.ancestors.find((ancestor) => ancestor.isConnected && ancestor.matches(LISTS));
    if (list) {
      focusRegion(list);
      return true;
    }
  }
  moveInView(place);
  return place.item !== null;
}

/** Moves the focus from a control that is gone to the part of the view it was in, else to the fallback. */
function moveInView(place: Place): void {
  for (const ancestor of place.ancestors) {
    if (!ancestor.isConnected || !ancestor.matches(SCOPES)) continue;
    // A view's content that changed as a whole: its entry in the sidebar.
    if (ancestor.matches("main")) break;
    if (ancestor.matches('[role="dialog"]')) {
      const target = targetIn(ancestor, place.name, true);
      // Not the dialog's first control (its close button): the dialog itself.
      if (target && nameOf(target) === place.name) focusOn(target);
      else focusRegion(ancestor);
      return;
    }
    const target = targetIn(ancestor, place.name, true);
    if (target) {
      focusOn(target);
      return;
    }
  }
  focusFallback();
}

/**
 * Watches the page's focus from now on; the returned function stops. The
 * page installs it once, at its start.
 */
export function installFocusGuard(): () => void {
  let last: Place | null = null;
  let held: { place: Place; region: HTMLElement } | null = null;
  /** The control whose item left, and where the focus waits for that item to return. */
  let awaiting: { place: Place; at: HTMLElement } | null = null;
  let scheduled = 0;

  const moveAway = (place: Place) => {
    const waits = moveFrom(place);
    const now = document.activeElement;
    awaiting = waits && now instanceof HTMLElement && now !== document.body ? { place, at: now } : null;
  };

  const check = () => {
    scheduled = 0;
    const active = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    if (awaiting) {
      const { place, at } = awaiting;
      if (active === at && at.isConnected) {
        // The item is back (its job came back to this list): the focus follows it.
        if (place.item !== null && itemOf(place.item)) {
          awaiting = null;
          moveAway(place);
        }
        return;
      }
      if (!focusLost()) awaiting = null;
    }
    if (held) {
      const { place, region } = held;
      if (active === region) {
        if (!place.element.isConnected) {
          held = null;
          moveAway(place);
        } else if (usable(place.element)) {
          held = null;
          focusOn(place.element);
        }
        return;
      }
      if (!focusLost()) held = null;
    }
    if (!focusLost()) {
      if (active && !active.hasAttribute(HOLDER_MARK)) last = placeOf(active);
      return;
    }
    const place = held?.place ?? last;
    held = null;
    if (!place) return;
    if (usable(place.element)) {
      // Disabled for a moment, the browser took the focus off it: back to it.
      // Otherwise the user took the focus away (out of the page), and it stays there.
      if (place.disabled) focusOn(place.element);
      return;
    }
    if (place.element.isConnected) {
      const region = place.ancestors.find((ancestor) => ancestor.isConnected && ancestor.matches(HOLDERS));
      if (region) {
        focusRegion(region);
        held = { place, region };
      } else {
        focusFallback();
      }
      return;
    }
    moveAway(place);
  };
  // After the page has drawn what changed (the store's changes, a form step's replacement).
  const schedule = () => {
    if (!scheduled) scheduled = requestAnimationFrame(check);
  };
  const onFocusIn = (event: FocusEvent) => {
    const target = event.target;
    if (target instanceof HTMLElement && !target.hasAttribute(HOLDER_MARK)) last = placeOf(target);
    schedule();
  };
  // A press decides where the focus goes: on a control it takes it, elsewhere the user left the control.
  const onPointerDown = () => {
    last = null;
    held = null;
    awaiting = null;
  };

  const observer = new MutationObserver((records) => {
    const focusedControl = last?.element;
    if (focusedControl && records.some((record) => record.target === focusedControl && isDisabled(focusedControl))) {
      last = { ...last!, disabled: true };
    }
    schedule();
  });
  observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["disabled"] });
  document.addEventListener("focusin", onFocusIn);
  document.addEventListener("focusout", schedule);
  document.addEventListener("pointerdown", onPointerDown, true);
  return () => {
    observer.disconnect();
    document.removeEventListener("focusin", onFocusIn);
    document.removeEventListener("focusout", schedule);
    document.removeEventListener("pointerdown", onPointerDown, true);
    if (scheduled) cancelAnimationFrame(scheduled);
  };
}
