import { useEffect, useLayoutEffect, useRef } from "react";
import { listen } from "./bridge";

// Window-wide file drag and drop. The shell tells the page about drags over
// the window with "drag-drop" events; one subscription serves the whole page
// and hands drops to the one drop handler installed at the time.

export const DROP_SPACING_MS = 1000;
export const LEAVE_DELAY_MS = 100;

export interface DragDropEvent {
  type: "enter" | "over" | "drop" | "leave" | "cancel";
  paths?: unknown;
  /** Which of the dropped paths are folders (the shell names them; absent when none). */
  folders?: unknown;
}

/** A drop: its paths, and those of them that are folders. */
type DropHandler = (paths: string[], folders: Set<string>) => void;
type DragListener = (dragging: boolean) => void;

const state = {
  subscribed: false,
  settingUp: false,
  dropHandler: null as DropHandler | null,
  /** Told of a drop that came while no drop zone was shown, so it is not lost in silence. */
  unhandledDrop: null as DropHandler | null,
  dragging: false,
  listeners: new Set<DragListener>(),
  lastDrop: 0,
  leaveTimer: null as ReturnType<typeof setTimeout> | null,
};

function tell(dragging: boolean): void {
  state.dragging = dragging;
  for (const listener of [...state.listeners]) listener(dragging);
}

function cancelLeave(): void {
  if (state.leaveTimer !== null) {
    clearTimeout(state.leaveTimer);
    state.leaveTimer = null;
  }
}

/** Only absolute local file paths are taken from a drop; anything else in the payload is dropped. */
export function droppedPaths(paths: unknown): string[] {
  if (!Array.isArray(paths)) return [];
  return paths.filter(
    (path): path is string => typeof path === "string" && path.startsWith("/") && !/[\u0000-\u001f]/.test(path),
  );
}

export function handleDragEvent(event: DragDropEvent, now: number = Date.now()): void {
  switch (event.type) {
    case "enter":
    case "over":
      cancelLeave();
      if (!state.dragging) tell(true);
      return;
    case "drop": {
      cancelLeave();
      tell(false);
      const paths = droppedPaths(event.paths);
      const handler = state.dropHandler ?? state.unhandledDrop;
      if (paths.length === 0 || !handler) return;
      if (now - state.lastDrop < DROP_SPACING_MS) return;
      state.lastDrop = now;
      const folders = new Set(droppedPaths(event.folders).filter((path) => paths.includes(path)));
      handler(paths, folders);
      return;
    }
    case "leave":
    case "cancel":
      if (state.dragging && state.leaveTimer === null) {
        state.leaveTimer = setTimeout(() => {
          state.leaveTimer = null;
          tell(false);
        }, LEAVE_DELAY_MS);
      }
      return;
  }
}

export async function setupGlobalDragDrop(): Promise<void> {
  if (state.subscribed || state.settingUp) return;
  state.settingUp = true;
  try {
    await listen<DragDropEvent>("drag-drop", (event) => {
      if (event && typeof event === "object") handleDragEvent(event);
    });
    state.subscribed = true;
  } catch (error) {
    console.error("[GlobalDragDrop] Failed to set up:", error);
  } finally {
    state.settingUp = false;
  }
}

// Marks the document while a drop zone takes drops, so tests (and the shell)
// know a drop from now on is queued rather than told as left out.
function markDropHandler(installed: boolean): void {
  if (typeof document === "undefined") return;
  if (installed) document.documentElement.dataset.dropHandler = "installed";
  else delete document.documentElement.dataset.dropHandler;
}

/** Installs the one drop handler and a dragging-state listener; the returned function removes both. */
export function registerDropHandler(onDrop: DropHandler, onDragState: DragListener): () => void {
  void setupGlobalDragDrop();
  state.dropHandler = onDrop;
  state.listeners.add(onDragState);
  markDropHandler(true);
  return () => {
    state.listeners.delete(onDragState);
    if (state.dropHandler === onDrop) {
      state.dropHandler = null;
      markDropHandler(false);
    }
  };
}

/**
 * Hears the drops that no drop zone takes (on the queues, the downloads, the
 * welcome screen), from the start of the page; the returned function stops it.
 */
export function registerUnhandledDropHandler(onDrop: DropHandler): () => void {
  void setupGlobalDragDrop();
  state.unhandledDrop = onDrop;
  return () => {
    if (state.unhandledDrop === onDrop) state.unhandledDrop = null;
  };
}

/** registerDropHandler for a component's lifetime, always calling its latest callbacks. */
export function useDropHandler(onDrop: DropHandler, onDragState: DragListener): void {
  const latest = useRef({ onDrop, onDragState });
  useLayoutEffect(() => {
    latest.current = { onDrop, onDragState };
  });
  useEffect(
    () =>
      registerDropHandler(
        (paths, folders) => latest.current.onDrop(paths, folders),
        (dragging) => latest.current.onDragState(dragging),
      ),
    [],
  );
}
