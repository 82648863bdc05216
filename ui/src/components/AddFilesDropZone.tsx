import { AlertTriangle, FileVideo, FolderOpen, Upload } from "lucide-react";
import { type DragEvent, useState } from "react";
import { addFiles } from "../lib/addFiles";
import { invokeShell } from "../lib/bridge";
import { readableError } from "../lib/errorText";
import { folderNotRead, noVideosInFolder } from "../lib/notQueued";
import { useDropHandler } from "../lib/dragDrop";
import { openDialog } from "../lib/shell";
import type { ProcessingOptions } from "../lib/types";
import { VIDEO_FILTER } from "../lib/videoFiles";
import { useConnectionStore } from "../stores/connectionStore";
import { reportNotice } from "../stores/noticeStore";
import { offerNoMatchDialog } from "./NoMatchingProxyDialog";

/**
 * What happens to files queued for upload while the service cannot be
 * reached: the proxy is made, the upload fails at once and waits for Retry.
 */
export const OFFLINE_UPLOAD_NOTE = "Offline: proxies are made now, but uploads fail until the connection is back. Retry them then.";

// Keeps the web view from opening a file dragged onto the page; the shell
// hands the drop over as a "drag-drop" event instead.
const suppress = (event: DragEvent) => event.preventDefault();

export function AddFilesDropZone(options: ProcessingOptions) {
  const isSignedIn = useConnectionStore((state) => state.isSignedIn);
  const isOnline = useConnectionStore((state) => state.isOnline);
  const [dragging, setDragging] = useState(false);

  const add = async (paths: string[], folders?: Set<string>) => {
    const current = { ...options };
    const kept = await addFiles(paths, current, folders);
    if (kept.length > 0) offerNoMatchDialog(kept, current);
  };

  useDropHandler((paths, folders) => void add(paths, folders), setDragging);

  const needsProject = isSignedIn && !options.projectId && options.processingMode !== "process_only";

  const browseFiles = async () => {
    try {
      const answer = await openDialog({ multiple: true, filters: [VIDEO_FILTER] });
      console.log("Dialog returned:", answer);
      if (!answer || (Array.isArray(answer) && answer.length === 0)) return;
      const paths = Array.isArray(answer) ? answer : [answer];
      console.log("Paths to add:", paths);
      await add(paths);
    } catch (error) {
      console.error("Failed to open file dialog:", error);
    }
  };

  const selectFolder = async () => {
    let paths: string[] | null;
    try {
      paths = await invokeShell<string[] | null>("select_video_folder", { title: "Select Folder" });
    } catch (error) {
      console.error("Failed to open folder dialog:", error);
      reportNotice(folderNotRead(readableError(error)));
      return;
    }
    if (!paths) return;
    // Nothing in it to queue: said on the page, not only in the console.
    if (paths.length === 0) {
      console.warn("No video files selected");
      reportNotice(noVideosInFolder());
      return;
    }
    await add(paths);
  };

  return (
    <div
      data-testid="drop-zone"
      data-dragging={dragging ? "true" : undefined}
      onDragOver={suppress}
      onDragLeave={suppress}
      onDrop={suppress}
      className={`flex flex-1 flex-col items-center justify-center gap-3 rounded border-2 border-dashed p-8 text-center transition-colors ${
        dragging ? "border-accent-primary bg-accent-primary/10" : "border-border-default"
      }`}
    >
      <Upload size={36} className={dragging ? "text-accent-primary" : "text-fg-disabled"} />
      {isSignedIn && options.processingMode !== "process_only" ? (
        <>
          <h2 className="text-[16px] font-semibold">{isOnline ? "Add to Upload Queue" : "Queue for Upload"}</h2>
          <p className="text-fg-secondary">Supports MP4, MOV, AVI, MKV, MTS, M4V, MXF</p>
          {needsProject ? (
            <p className="flex items-center gap-1 text-accent-warning">
              <AlertTriangle size={14} />
              Select a project first
            </p>
          ) : (
            !isOnline &&
            options.projectId && (
              <p className="text-accent-warning" data-testid="offline-note">
                {OFFLINE_UPLOAD_NOTE}
              </p>
            )
          )}
        </>
      ) : (
        <>
          <h2 className="text-[16px] font-semibold">Local Proxy Creation</h2>
          <p className="text-fg-secondary">Drop video files to create proxies</p>
          <p className="text-[12px] text-fg-disabled">Proxies will be saved locally</p>
        </>
      )}
      <div className="mt-2 flex flex-wrap justify-center gap-2">
        <button type="button" className="btn btn-primary" disabled={needsProject} onClick={() => void browseFiles()}>
          <FileVideo size={14} />
          Browse Files
        </button>
        <button type="button" className="btn btn-secondary" disabled={needsProject} onClick={() => void selectFolder()}>
          <FolderOpen size={14} />
          Select Folder
        </button>
      </div>
    </div>
  );
}
