import { FolderOpen, RefreshCw, WifiOff } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { invoke } from "../lib/bridge";
import { SETTINGS_CHANGED, useWindowEvent } from "../lib/pageEvents";
import { openDialog } from "../lib/shell";
import type { AppSettings, ProcessingMode, ProcessingOptions, Project, ProjectsResult } from "../lib/types";
import { useConnectionStore } from "../stores/connectionStore";
import { OFFLINE_UPLOAD_NOTE } from "./AddFilesDropZone";
import { ProjectSelect } from "./ProjectSelect";

interface Props {
  onChange: (options: ProcessingOptions) => void;
  initialProcessingMode: ProcessingMode;
}

const MODES: [ProcessingMode, string][] = [
  ["normal", "Create Proxy + Upload"],
  ["process_only", "Create Proxy Only"],
  ["direct_upload", "Direct Upload (No Proxy)"],
];

export function ProcessingOptionsPanel({ onChange, initialProcessingMode }: Props) {
  const isSignedIn = useConnectionStore((state) => state.isSignedIn);
  const [projects, setProjects] = useState<Project[]>([]);
  const [loading, setLoading] = useState(false);
  const [fromCache, setFromCache] = useState(false);
  const [projectId, setProjectId] = useState("");
  const [mode, setMode] = useState<ProcessingMode>(initialProcessingMode);
  const [processWithAzure, setProcessWithAzure] = useState(false);
  const [uploadSourceAfterProxy, setUploadSourceAfterProxy] = useState(false);
  const [customFolder, setCustomFolder] = useState<string | null>(null);
  const [outputDirectory, setOutputDirectory] = useState<string | null>(null);

  const loadProjects = async () => {
    setLoading(true);
    try {
      const result = await invoke<ProjectsResult>("get_projects");
      setProjects(result.projects);
      // A remembered id that names none of the editable projects (sign-in stores
      // the account id as the default) counts as no project: the list shows
      // "Select a project..." and files must not go to an id the user never saw.
      setProjectId((current) => (result.projects.some((project) => project.id === current) ? current : ""));
      setFromCache(result.from_cache);
      if (!result.from_cache) useConnectionStore.getState().setOnline(true);
    } catch (error) {
      console.error("Failed to load projects:", error);
      useConnectionStore.getState().setOnline(false);
    } finally {
      setLoading(false);
    }
  };

  useEffect(() => {
    const start = async () => {
      try {
        const [settings, signedIn] = await Promise.all([
          invoke<AppSettings>("get_settings"),
          invoke<boolean>("is_signed_in"),
        ]);
        setProjectId(settings.last_used_project_id || settings.default_project_id || "");
        setProcessWithAzure(settings.default_process_with_azure);
        useConnectionStore.getState().setSignedIn(signedIn);
        setCustomFolder(settings.custom_proxy_folder || null);
        if (settings.proxy_save_location === "Custom" && settings.custom_proxy_folder) {
          setOutputDirectory(settings.custom_proxy_folder);
        }
      } catch (error) {
        console.error("Failed to load initial settings:", error);
        return;
      }
      await loadProjects();
    };
    void start();
  }, []);

  useWindowEvent(SETTINGS_CHANGED, () => {
    invoke<boolean>("is_signed_in")
      .then((signedIn) => useConnectionStore.getState().setSignedIn(signedIn))
      .catch((error) => console.error("Failed to check sign-in status:", error));
    void loadProjects();
  });

  // Every change of the choices (and the first showing) is reported as one record.
  const report = useRef(onChange);
  report.current = onChange;
  useEffect(() => {
    report.current({ projectId, processingMode: mode, processWithAzure, outputDirectory, uploadSourceAfterProxy });
  }, [projectId, mode, processWithAzure, outputDirectory, uploadSourceAfterProxy]);

  const chooseProject = (id: string) => {
    setProjectId(id);
    if (id) {
      invoke("save_last_used_project", { projectId: id }).catch((error) =>
        console.error("Failed to save last used project:", error),
      );
    }
  };

  const browse = async () => {
    try {
      const picked = await openDialog({ directory: true, defaultPath: outputDirectory || customFolder || undefined });
      if (typeof picked === "string" && picked) setOutputDirectory(picked);
    } catch (error) {
      console.error("Failed to open folder dialog:", error);
    }
  };

  const uploads = isSignedIn && (mode === "normal" || mode === "direct_upload");
  const showOutput = !isSignedIn || mode === "process_only";

  return (
    <div className="card flex flex-col gap-4" data-testid="options-panel">
      {!isSignedIn && (
        <div className="flex items-center gap-2 rounded border border-accent-warning/40 bg-accent-warning/10 px-3 py-2 text-accent-warning">
          <WifiOff size={14} />
          Offline Mode
        </div>
      )}
      <label className="flex flex-col gap-1">
        <span className="text-[12px] text-fg-secondary">Mode</span>
        {isSignedIn ? (
          <select
            className="input"
            aria-label="Mode"
            value={mode}
            onChange={(event) => setMode(event.target.value as ProcessingMode)}
          >
            {MODES.map(([value, label]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </select>
        ) : (
          <select className="input" aria-label="Mode" disabled value="local">
            <option value="local">Process Only (Local)</option>
          </select>
        )}
      </label>

      {isSignedIn && mode === "normal" && (
        <label className="flex cursor-pointer items-center gap-2">
          <input
            type="checkbox"
            checked={uploadSourceAfterProxy}
            onChange={(event) => setUploadSourceAfterProxy(event.target.checked)}
          />
          Also upload source file
        </label>
      )}

      {showOutput && (
        <div className="flex flex-col gap-1">
          <span className="text-[12px] text-fg-secondary">Output Directory</span>
          <div className="flex gap-2">
            <input
              className="input min-w-0 flex-1"
              aria-label="Output Directory"
              placeholder="Same as source"
              value={outputDirectory ?? ""}
              onChange={(event) => setOutputDirectory(event.target.value || null)}
            />
            <button type="button" className="btn btn-secondary" onClick={() => void browse()}>
              <FolderOpen size={14} />
              Browse
            </button>
          </div>
          <span className="text-[12px] text-fg-disabled">
            {outputDirectory ? "Custom folder" : "Proxies saved next to source files"}
          </span>
        </div>
      )}

      {uploads && (
        <div className="flex flex-col gap-1">
          <div className="flex items-center gap-2">
            <span className="text-[12px] text-fg-secondary">Project</span>
            {fromCache && <span className="text-[12px] text-accent-warning">(cached)</span>}
            <button
              type="button"
              className="ml-auto text-fg-secondary hover:text-fg-primary disabled:opacity-50"
              title="Refresh project list"
              aria-label="Refresh project list"
              disabled={loading}
              onClick={() => void loadProjects()}
            >
              <RefreshCw size={14} className={loading ? "animate-spin" : undefined} />
            </button>
          </div>
          {loading ? (
            <span className="text-fg-secondary">Loading...</span>
          ) : projects.length > 0 ? (
            <>
              <ProjectSelect projects={projects} value={projectId} onChange={chooseProject} label="Project" />
              {fromCache && (
                <span className="text-[12px] text-fg-disabled">{OFFLINE_UPLOAD_NOTE}</span>
              )}
            </>
          ) : (
            <span className="text-fg-secondary">No editable projects found</span>
          )}
        </div>
      )}

      {uploads && (
        <label className="flex cursor-pointer items-center gap-2">
          <input
            type="checkbox"
            checked={processWithAzure}
            onChange={(event) => setProcessWithAzure(event.target.checked)}
          />
          Use AI Analysis
        </label>
      )}
    </div>
  );
}
