import { LogIn, Upload } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { invoke } from "../lib/bridge";
import { fileNameOf } from "../lib/format";
import { sendOpenSettings, SETTINGS_CHANGED, useWindowEvent } from "../lib/pageEvents";
import type { Job, Project, ProjectsResult } from "../lib/types";
import { DialogButtons, DialogFrame } from "./DialogFrame";
import { ProjectSelect, ProjectsError, projectsFailure } from "./ProjectSelect";

interface Props {
  jobs: Job[];
  onConfirm: (projectId: string, processWithAzure: boolean) => void;
  onCancel: () => void;
  /** Where the focus waits when the dialog closes, if not back on its opener (see DialogFrame). */
  returnFocus?: () => HTMLElement | null;
}

/** Sends locally processed proxies to a project; asks for a sign-in first when there is no session. */
export function UploadProcessedDialog({ jobs, onConfirm, onCancel, returnFocus }: Props) {
  const [signedIn, setSignedIn] = useState<boolean | null>(null);
  const [projects, setProjects] = useState<Project[]>([]);
  const [loading, setLoading] = useState(false);
  // Why the last load gave no list: it stays until the next load.
  const [projectsError, setProjectsError] = useState<string | null>(null);
  const [projectId, setProjectId] = useState("");
  const [processWithAzure, setProcessWithAzure] = useState(false);
  const loaded = useRef(false);

  const loadProjects = async () => {
    setLoading(true);
    setProjectsError(null);
    try {
      const result = await invoke<ProjectsResult>("get_projects");
      setProjects(result.projects);
      loaded.current = result.projects.length > 0;
    } catch (error) {
      console.error("Failed to load projects:", error);
      setProjectsError(projectsFailure(error));
    } finally {
      setLoading(false);
    }
  };

  const checkSignIn = async () => {
    let answer = false;
    try {
      answer = await invoke<boolean>("is_signed_in");
    } catch (error) {
      console.error("Failed to check sign-in status:", error);
    }
    setSignedIn(answer);
    if (answer && !loaded.current) await loadProjects();
  };

  useEffect(() => {
    void checkSignIn();
  }, []);
  useWindowEvent(SETTINGS_CHANGED, () => void checkSignIn());
  useWindowEvent("focus", () => void checkSignIn());

  if (signedIn === null) {
    return (
      <DialogFrame title="Upload Processed Files" onClose={onCancel} closeOnBackdrop={false} returnFocus={returnFocus} panelClassName="w-[460px]">
        <p className="p-4 text-fg-secondary">Checking sign-in status...</p>
      </DialogFrame>
    );
  }

  if (!signedIn) {
    return (
      <DialogFrame title="Sign In Required" onClose={onCancel} closeOnBackdrop={false} returnFocus={returnFocus} panelClassName="w-[460px]">
        <p className="p-4">
          You need to sign in to upload files to VantaClip. Please sign in from Settings to continue.
        </p>
        <DialogButtons>
          <button type="button" className="btn btn-secondary" onClick={onCancel}>
            Cancel
          </button>
          <button type="button" className="btn btn-primary" onClick={sendOpenSettings}>
            <LogIn size={14} />
            Open Settings
          </button>
        </DialogButtons>
      </DialogFrame>
    );
  }

  const title = `Upload ${jobs.length} Processed ${jobs.length === 1 ? "File" : "Files"}`;
  return (
    <DialogFrame title={title} onClose={onCancel} closeOnBackdrop={false} returnFocus={returnFocus} panelClassName="w-[480px]">
      <div className="flex flex-col gap-3 p-4">
        <p className="text-fg-secondary">Select a project and upload options for the processed proxy files.</p>
        <ul className="max-h-32 overflow-y-auto rounded border border-border-subtle px-3 py-2 text-[12px]">
          {jobs.map((job) => (
            <li key={job.id} className="truncate" title={fileNameOf(job.source_path)}>
              {fileNameOf(job.source_path)}
            </li>
          ))}
        </ul>
        <label className="flex flex-col gap-1">
          <span className="text-[12px] text-fg-secondary">
            Project <span className="text-accent-error">*</span>
          </span>
          {loading ? (
            <span className="text-fg-secondary">Loading projects...</span>
          ) : projects.length > 0 ? (
            <ProjectSelect projects={projects} value={projectId} onChange={setProjectId} label="Project" />
          ) : projectsError ? (
            <ProjectsError text={projectsError} />
          ) : (
            <span className="text-fg-secondary">No editable projects found</span>
          )}
        </label>
        <label className="flex cursor-pointer items-start gap-2">
          <input
            type="checkbox"
            className="mt-1"
            checked={processWithAzure}
            onChange={(event) => setProcessWithAzure(event.target.checked)}
          />
          <span className="flex flex-col">
            Use AI Analysis
            <span className="text-[12px] text-fg-disabled">Automatically analyze video content with AI</span>
          </span>
        </label>
      </div>
      <DialogButtons>
        <button type="button" className="btn btn-secondary" onClick={onCancel}>
          Cancel
        </button>
        <button
          type="button"
          className="btn btn-primary"
          disabled={!projectId}
          onClick={() => onConfirm(projectId, processWithAzure)}
        >
          <Upload size={14} />
          Upload to Project
        </button>
      </DialogButtons>
    </DialogFrame>
  );
}
