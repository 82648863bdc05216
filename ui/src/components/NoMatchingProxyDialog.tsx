import { AlertTriangle } from "lucide-react";
import { create } from "zustand";
import { createProxiesFirst, uploadWithoutProxy } from "../lib/addFiles";
import { fileNameOf } from "../lib/format";
import type { ProcessingOptions } from "../lib/types";
import { DialogButtons, DialogFrame } from "./DialogFrame";

interface Offer {
  paths: string[];
  /** The options the files were added with. */
  options: ProcessingOptions;
}

// The dialog outlives the view that opened it: the same add may switch the
// page to the upload queue for the files that did match.
const useOffer = create<{ offer: Offer | null }>()(() => ({ offer: null }));

export function offerNoMatchDialog(paths: string[], options: ProcessingOptions): void {
  useOffer.setState({ offer: { paths, options } });
}

/** Asks what to do with hi-res files whose proxy the service does not hold; shown by offerNoMatchDialog. */
export function NoMatchingProxyDialog() {
  const offer = useOffer((state) => state.offer);
  if (!offer) return null;
  const { paths, options } = offer;
  const close = () => useOffer.setState({ offer: null });
  const onCancel = close;
  const onCreateProxy = () => void createProxiesFirst(paths, options).finally(close);
  const onUploadWithoutProxy = () => void uploadWithoutProxy(paths, options).finally(close);
  const names = paths.map(fileNameOf);
  return (
    <DialogFrame title="No Matching Proxy Found" onClose={onCancel} closeOnBackdrop={false} panelClassName="w-[460px]">
      <div className="flex flex-col gap-3 p-4">
        <p className="flex items-start gap-2">
          <AlertTriangle size={16} className="mt-0.5 shrink-0 text-accent-warning" />
          <span>
            {names.length === 1
              ? `"${names[0]}" doesn't have a matching proxy on the server.`
              : `${names.length} files don't have matching proxies on the server.`}
          </span>
        </p>
        <p className="text-fg-secondary">AI insights require a proxy to be uploaded first.</p>
        {names.length > 1 && (
          <ul className="max-h-40 overflow-y-auto rounded border border-border-subtle px-3 py-2 text-[12px]">
            {names.map((name, index) => (
              <li key={`${index}-${name}`} className="truncate" title={name}>
                {name}
              </li>
            ))}
          </ul>
        )}
      </div>
      <DialogButtons>
        <button type="button" className="btn btn-secondary" onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className="btn btn-secondary" onClick={onUploadWithoutProxy}>
          Upload Without Proxy
        </button>
        <button type="button" className="btn btn-primary" onClick={onCreateProxy}>
          Create Proxy First
        </button>
      </DialogButtons>
    </DialogFrame>
  );
}
