import { create } from "zustand";
import { type NotQueued, type Notice, notQueuedNotice } from "../lib/notQueued";

/** The one "not queued" notice of the page: the latest add's, until dismissed or replaced. */
export const useNotQueuedNotice = create<{ notice: Notice | null }>()(() => ({ notice: null }));

/** Shows what the latest add left out; nothing left out clears an earlier notice. */
export function reportNotQueued(items: NotQueued[]): void {
  useNotQueuedNotice.setState({ notice: notQueuedNotice(items) });
}

/** Shows a notice of its own about an add that queued nothing (a folder without videos, one that could not be read). */
export function reportNotice(notice: Notice): void {
  useNotQueuedNotice.setState({ notice });
}

export function dismissNotQueued(): void {
  useNotQueuedNotice.setState({ notice: null });
}
