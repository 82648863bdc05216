import { AlertTriangle, CheckCircle2, PackageCheck } from "lucide-react";
import { type ReactNode, useEffect, useState } from "react";
import type { ViewId } from "../lib/pageEvents";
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

export function AddFilesView({ onSelectView, mainControls, fallback }: Props) {
  const jobs = useJobStore((state) => state.jobs);
  const [readyDismissed, setReadyDismissed] = useState(false);
  const [doneDismissed, setDoneDismissed] = useState(false);
  const [failedDismissed, setFailedDismissed] = useState(false);

  const count = (status: string) => jobs.filter((job) => job.status === status).length;
  const encoding = count("encoding");
  const uploading = count("uploading");
  const pending = count("pending");
  const processed = count("processed");
  const failed = count("failed");
  const complete = count("complete");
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
  const failedQueue: ViewId = jobs.some((job) => job.status === "failed" && inProxyQueue(job)) ? "proxy" : "uploads";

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
