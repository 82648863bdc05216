import { AlertTriangle, CheckCircle2, PackageCheck } from "lucide-react";
import { type ReactNode, useEffect, useState } from "react";
import { sameFields, useDerived } from "../lib/derived";
import type { ViewId } from "../lib/pageEvents";
import type { Job } from "../lib/types";
import { inProxyQueue, useJobStore } from "../stores/jobStore";

interface Props {
  onSelectView: (view: ViewId) => void;
  mainControls: ReactNode;
  fallback: ReactNode;
}

function Summary({ testId, icon, heading, children }: { testId: string; icon: ReactNode; heading: string; children: ReactNode }) {
  return (
    <div className="flex h-full items-center justify-center p-6" data-testid={testId}>
      <div className="flex max-w-[480px] flex-col items-center gap-4 text-center">
        {icon}
        <h2 className="text-[20px] font-semibold">{heading}</h2>
        {children}
      </div>
    </div>
  );
}

/** The counts the view shows; `failedInProxy`: some failed job is in the proxy queue. */
function viewCounts(state: { jobs: Job[] }) {
  const by: Partial<Record<Job["status"], number>> = {};
  let failedInProxy = false;
  for (const job of state.jobs) {
    by[job.status] = (by[job.status] ?? 0) + 1;
    if (job.status === "failed" && inProxyQueue(job)) failedInProxy = true;
  }
  const { encoding = 0, uploading = 0, pending = 0, processed = 0, failed = 0, complete = 0 } = by;
  return { encoding, uploading, pending, processed, failed, complete, failedInProxy };
}

export function AddFilesView({ onSelectView, mainControls, fallback }: Props) {
  // Counts, not the list: a progress event does not draw the view (and its options panel) again.
  const { encoding, uploading, pending, processed, failed, complete, failedInProxy } = useDerived(useJobStore, viewCounts, sameFields);
  const [readyDismissed, setReadyDismissed] = useState(false);
  const [doneDismissed, setDoneDismissed] = useState(false);
  const [failedDismissed, setFailedDismissed] = useState(false);

  const active = encoding + uploading + pending > 0;

  useEffect(() => {
    if (active) {
      setReadyDismissed(false);
      setDoneDismissed(false);
      setFailedDismissed(false);
    }
  }, [active]);

  // The failed jobs are where they failed: before their proxy existed in the
  // proxy queue, during their upload under uploads.
  const failedQueue: ViewId = failedInProxy ? "proxy" : "uploads";

  let summary: ReactNode = null;
  if (processed > 0 && !active && !readyDismissed) {
    summary = (
      <Summary testId="ready-screen" icon={<PackageCheck size={40} className="text-status-processed" />} heading="Proxies Ready to Upload">
        <p>
          You have <strong>{processed}</strong> processed {processed === 1 ? "proxy" : "proxies"} ready to upload to VantaClip.
        </p>
        <div className="flex gap-2">
          <button type="button" className="btn btn-primary" onClick={() => onSelectView("proxy")}>
            Go to Proxy Queue
          </button>
          <button type="button" className="btn btn-secondary" onClick={() => setReadyDismissed(true)}>
            Add More Files
          </button>
        </div>
        <p className="text-[12px] text-fg-disabled">
          Select the files you want to upload, then click "Add to upload queue"
        </p>
      </Summary>
    );
  } else if (failed > 0 && !active && !failedDismissed) {
    summary = (
      <Summary testId="failed-screen" icon={<AlertTriangle size={40} className="text-status-failed" />} heading="Some Jobs Failed">
        <p>
          {failed} {failed === 1 ? "job has" : "jobs have"} failed. You can retry them or remove them from the queue.
        </p>
        <div className="flex gap-2">
          <button type="button" className="btn btn-primary" onClick={() => onSelectView(failedQueue)}>
            View Failed Jobs
          </button>
          <button
            type="button"
            className="btn btn-secondary"
            onClick={() => {
              setFailedDismissed(true);
              setDoneDismissed(true);
            }}
          >
            Add More Files
          </button>
        </div>
      </Summary>
    );
  } else if (complete > 0 && !active && processed === 0 && !doneDismissed) {
    summary = (
      <Summary testId="done-screen" icon={<CheckCircle2 size={40} className="text-status-complete" />} heading="All Done!">
        <p>
          {complete} {complete === 1 ? "file has" : "files have"} been uploaded to VantaClip.
        </p>
        <div className="flex gap-2">
          <button type="button" className="btn btn-secondary" onClick={() => setDoneDismissed(true)}>
            Add More Files
          </button>
          <button type="button" className="btn btn-primary" onClick={() => onSelectView("uploads")}>
            View Completed Uploads
          </button>
        </div>
      </Summary>
    );
  }

  const link = (text: string, view: ViewId) => (
    <button type="button" className="text-accent-info hover:underline" onClick={() => onSelectView(view)}>
      {text}
    </button>
  );
  // The options and the drop zone stay mounted under a summary screen: a file
  // dropped there is queued with the options as chosen, never lost.
  return (
    <>
      {summary}
      <div className={`${summary ? "hidden" : "flex"} h-full min-h-0 flex-col gap-3`} data-testid="add-files-content">
        {active && (
          <div className="flex items-center gap-3 rounded border border-accent-primary/40 bg-accent-primary/10 px-3 py-2" data-testid="processing-banner">
            <span>Processing:</span>
            {encoding > 0 && link(`${encoding} encoding`, "proxy")}
            {uploading > 0 && link(`${uploading} uploading`, "uploads")}
            {pending > 0 && link(`${pending} waiting`, "uploads")}
          </div>
        )}
        {/* Side by side from the window's minimum width on (the drop zone and its buttons stay
            in view at 800x500), stacked only in a narrower view. */}
        <div className="@container flex min-h-0 flex-1">
          <div className="flex min-h-0 flex-1 flex-col gap-4 @lg:flex-row">
            <div className="shrink-0 @lg:w-[240px] @lg:overflow-y-auto @3xl:w-[300px]">{mainControls}</div>
            <div className="flex min-h-[260px] min-w-0 flex-1 @lg:min-h-0">{fallback}</div>
          </div>
        </div>
      </div>
    </>
  );
}
