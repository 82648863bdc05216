// Which parts of the page a change redrew, read from the page itself: each
// job or download card by its job's id, else the nearest part with a test id.

function partOf(node: Node): string {
  const element = node instanceof Element ? node : node.parentElement;
  const card = element?.closest("[data-testid=job-card], [data-testid=download-card]");
  if (card) return `card ${card.getAttribute("data-job-id")}`;
  return element?.closest("[data-testid]")?.getAttribute("data-testid") ?? "page";
}

/** Watches `root`; `take()` answers the parts changed since the last call, sorted. */
export function watchChanges(root: HTMLElement) {
  const changed = new Set<string>();
  const note = (records: MutationRecord[]) => {
    for (const record of records) changed.add(partOf(record.target));
  };
  const observer = new MutationObserver(note);
  observer.observe(root, { subtree: true, childList: true, characterData: true, attributes: true });
  return {
    take(): string[] {
      note(observer.takeRecords());
      const parts = [...changed].sort();
      changed.clear();
      return parts;
    },
    stop: () => observer.disconnect(),
  };
}
