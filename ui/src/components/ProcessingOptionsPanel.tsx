import { FolderOpen, RefreshCw, WifiOff } from "lucide-react";
import { useEffect, useState } from "react";
import { invoke } from "../lib/bridge";
import { type FolderState, settingsProxyFolder, useFolderState } from "../lib/folderCheck";
import { SETTINGS_CHANGED, useWindowEvent } from "../lib/pageEvents";
import { openDialog } from "../lib/shell";
import type { AppSettings, ProcessingMode, Project, ProjectsResult } from "../lib/types";
import { useConnectionStore } from "../stores/connectionStore";
import { useChosenOptions, useProcessingOptions } from "../stores/processingOptionsStore";
import { OFFLINE_UPLOAD_NOTE } from "./AddFilesDropZone";
import { FolderMissingLine } from "./FolderMissingLine";
import { ProjectSelect, ProjectsError, projectsFailure } from "./ProjectSelect";

interface Props {
  /** The mode the panel starts in the first time it is shown; after that the user's choice stays. */
  initialProcessingMode: ProcessingMode;
}

const MODES: [ProcessingMode, string][] = [
  ["normal", "Create Proxy + Upload"],
  ["process_only", "Create Proxy Only"],
  ["direct_upload", "Direct Upload (No Proxy)"],
];

/**
 * Where the proxies of the files queued now go: the folder chosen (the Output
 * Directory, else the settings' Custom Proxy Folder), or beside their sources
 * when there is none or it is missing (the core does not make a missing
 * folder: its drive may be unmounted).
 */
function ProxyFolderLine({ folder, state }: { folder: string | null; state: FolderState | null }) {
  if (!folder) {
    return <span className="text-[12px] text-fg-secondary" data-testid="proxy-folder-line">Proxies saved next to source files</span>;
  }
  if (state === "missing") {
    return (
      <FolderMissingLine testId="proxy-folder-line">
        The folder {folder} is missing; proxies will be saved next to their source files.
      </FolderMissingLine>
    );
  }
  return (
    <span className="text-[12px] [overflow-wrap:anywhere] text-fg-secondary" data-testid="proxy-folder-line" data-folder-state={state ?? undefined}>
      Proxies saved in {folder}
    </span>
  );
}

/**
 * The add-files choices. They live in the page-wide options store, so they
 * survive leaving the view; the project list is read again at each showing.
 */
export function ProcessingOptionsPanel({ initialProcessingMode }: Props) {
  const isSignedIn = useConnectionStore((state) => state.isSignedIn);
  const { projectId, processingMode: mode, processWithAzure, outputDirectory, uploadSourceAfterProxy } =
    useChosenOptions();
  const choose = useProcessingOptions((state) => state.choose);
  const [projects, setProjects] = useState<Project[]>([]);
  const [loading, setLoading] = useState(false);
  const [fromCache, setFromCache] = useState(false);
  // Why the last load gave no list: it stays until the next load (Refresh, a settings change).
  const [projectsError, setProjectsError] = useState<string | null>(null);
  const [customFolder, setCustomFolder] = useState<string | null>(null);
  // The settings' folder for local copies: where a job without an Output Directory keeps its proxy.
  const [settingsFolder, setSettingsFolder] = useState<string | null>(null);
  // Counts the settings read; each read checks the folder again (a drive may be back, or gone).
  const [settingsRead, setSettingsRead] = useState(0);

  const takeFolders = (settings: AppSettings) => {
    setCustomFolder(settings.custom_proxy_folder || null);
    setSettingsFolder(settingsProxyFolder(settings));
    setSettingsRead((count) => count + 1);
  };

  const loadProjects = async () => {
    setLoading(true);
    setProjectsError(null);
    try {
      const result = await invoke<ProjectsResult>("get_projects");
      setProjects(result.projects);
      // A remembered id that names none of the editable projects (sign-in stores
      // the account id as the default) counts as no project: the list shows
      // "Select a project..." and files must not go to an id the user never saw.
      useProcessingOptions.getState().keepListedProject(result.projects);
      setFromCache(result.from_cache);
      if (!result.from_cache) useConnectionStore.getState().setOnline(true);
    } catch (error) {
      console.error("Failed to load projects:", error);
      setProjectsError(projectsFailure(error));
      useConnectionStore.getState().setOnline(false);
    } finally {
      setLoading(false);
    }
  };

  useEffect(() => {
    useProcessingOptions.getState().takeStartMode(initialProcessingMode);
    const start = async () => {
      try {
        const [settings, signedIn] = await Promise.all([
          invoke<AppSettings>("get_settings"),
          invoke<boolean>("is_signed_in"),
        ]);
        useProcessingOptions.getState().takeSettings(settings);
        useConnectionStore.getState().setSignedIn(signedIn);
        takeFolders(settings);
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
    invoke<AppSettings>("get_settings")
      .then(takeFolders)
      .catch((error) => console.error("Failed to load settings:", error));
    void loadProjects();
  });

  const chooseProject = (id: string) => {
    choose({ projectId: id });
    if (id) {
      invoke("save_last_used_project", { projectId: id }).catch((error) =>
        console.error("Failed to save last used project:", error),
      );
    }
  };

  const browse = async () => {
    try {
      const picked = await openDialog({ directory: true, defaultPath: outputDirectory || customFolder || undefined });
      if (typeof picked === "string" && picked) choose({ outputDirectory: picked });
    } catch (error) {
      console.error("Failed to open folder dialog:", error);
    }
  };

  const uploads = isSignedIn && (mode === "normal" || mode === "direct_upload");
  const showOutput = !isSignedIn || mode === "process_only";
  const proxyFolder = outputDirectory || settingsFolder;
  // Create Proxy + Upload keeps its local copies where the settings say (no Output Directory there).
  const copyFolder = isSignedIn && mode === "normal" ? settingsFolder : null;
  const folderState = useFolderState(showOutput ? proxyFolder : copyFolder, settingsRead);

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
            onChange={(event) => choose({ processingMode: event.target.value as ProcessingMode })}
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
            onChange={(event) => choose({ uploadSourceAfterProxy: event.target.checked })}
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
              onChange={(event) => choose({ outputDirectory: event.target.value || null })}
            />
            <button type="button" className="btn btn-secondary" onClick={() => void browse()}>
              <FolderOpen size={14} />
              Browse
            </button>
          </div>
          <ProxyFolderLine folder={proxyFolder} state={folderState} />
        </div>
      )}

      {copyFolder && folderState === "missing" && (
        <FolderMissingLine testId="copy-folder-line">
          The folder {copyFolder} for local proxy copies is missing; copies will be saved next to their source files.
        </FolderMissingLine>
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
          ) : projectsError ? null : (
            <span className="text-fg-secondary">No editable projects found</span>
          )}
          {!loading && projectsError && <ProjectsError text={projectsError} />}
        </div>
      )}

      {uploads && (
        <label className="flex cursor-pointer items-center gap-2">
          <input
            type="checkbox"
            checked={processWithAzure}
            onChange={(event) => choose({ processWithAzure: event.target.checked })}
          />
          Use AI Analysis
        </label>
      )}
    </div>
  );
}
