import { useEffect, useRef } from "react";

// Page-internal events, dispatched and heard on the window; none reaches the core.

export type ViewId = "add-files" | "proxy" | "uploads" | "media-browser" | "downloads" | "logs";
export type QueueId = "proxy" | "uploads";

export const SETTINGS_CHANGED = "settings-changed";
export const SELECT_QUEUE = "select-queue";
export const OPEN_SETTINGS = "open-settings";

export function sendSettingsChanged(): void {
  window.dispatchEvent(new Event(SETTINGS_CHANGED));
}

export function sendOpenSettings(): void {
  window.dispatchEvent(new CustomEvent(OPEN_SETTINGS));
}

export function sendSelectQueue(queue: QueueId): void {
  window.dispatchEvent(new CustomEvent(SELECT_QUEUE, { detail: { queue } }));
}

/** Listens to a window event for the component's lifetime, always calling the latest handler. */
export function useWindowEvent(name: string, handler: (event: Event) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    const listener = (event: Event) => latest.current(event);
    window.addEventListener(name, listener);
    return () => window.removeEventListener(name, listener);
  }, [name]);
}
