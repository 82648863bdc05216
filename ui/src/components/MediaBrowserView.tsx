import {
  ArrowDownZA,
  ArrowUpAZ,
  Clapperboard,
  Download,
  Image,
  Link,
  LoaderCircle,
  type LucideIcon,
  Music,
  RefreshCw,
  X,
} from "lucide-react";
import { type ReactNode, useEffect, useMemo, useState } from "react";
import { invoke } from "../lib/bridge";
import { readableError } from "../lib/errorText";
import {
  allSharedMedia,
  type DownloadType,
  type KindFilter,
  offers,
  projectCountText,
  sharedCountText,
  sharedSelectionFor,
  shownProjectMedia,
  shownSharedMedia,
  type SortOrder,
  withAllProjectMedia,
} from "../lib/media";
import { openDialog } from "../lib/shell";
import type { Project, ProjectsResult } from "../lib/types";
import { useConnectionStore } from "../stores/connectionStore";
import { registerDownloadListeners, useDownloadStore } from "../stores/downloadStore";
import { MediaCard, SharedMediaCard } from "./MediaCard";
import { ProjectsError, projectsFailure } from "./ProjectSelect";

/** The folder picker for one destination folder; null when cancelled. */
async function pickDestination(): Promise<string | null> {
  const answer = await openDialog({ directory: true, multiple: false, title: "Select Download Destination" });
  return typeof answer === "string" ? answer : null;
}

function Spinner({ size = 32 }: { size?: number }) {
  return (
    <div className="flex flex-1 items-center justify-center py-12" data-testid="spinner">
      <LoaderCircle size={size} className="animate-spin text-accent-primary" />
    </div>
  );
}

function DownloadTypeSelect({ value, onChange }: { value: DownloadType; onChange: (type: DownloadType) => void }) {
  return (
    <select
      aria-label="Download type"
      value={value}
      onChange={(event) => onChange(event.target.value as DownloadType)}
      className="h-7 rounded-sm border border-border-default bg-bg-elevated px-2"
    >
      <option value="original">Original</option>
      <option value="proxy">Proxy</option>
    </select>
  );
}

function SearchField({ value, onChange }: { value: string; onChange: (text: string) => void }) {
  return (
    <input
      type="search"
      aria-label="Search"
      placeholder="Search..."
      value={value}
      onChange={(event) => onChange(event.target.value)}
      className="h-7 w-40 rounded-sm border border-border-default bg-bg-elevated px-2 focus:border-border-focus focus:outline-none"
    />
  );
}

interface ToolRowProps {
  search: string;
  onSearch: (text: string) => void;
  selectedCount: number;
  /** Some item in view offers the chosen type: Select All has something to select. */
  canSelectAll: boolean;
  onSelectAll: () => void;
  onClear: () => void;
  downloadType: DownloadType;
  onDownloadType: (type: DownloadType) => void;
  onDownload: () => void;
  children?: ReactNode;
}

/** Search, bulk selection, download type and "Download"; the browser puts its own controls in the middle. */
function ToolRow(props: ToolRowProps) {
  const none = props.selectedCount === 0;
  return (
    <div className="flex flex-wrap items-center gap-2" data-testid="media-tools">
      <SearchField value={props.search} onChange={props.onSearch} />
      {props.children}
      <button type="button" className="btn btn-secondary" disabled={!props.canSelectAll} onClick={props.onSelectAll}>
        Select All
      </button>
      <button type="button" className="btn btn-secondary" disabled={none} onClick={props.onClear}>
        Clear
      </button>
      {!none && (
        <span className="text-fg-secondary" data-testid="selected-count">
          {props.selectedCount} selected
        </span>
      )}
      <span className="flex-1" />
      <DownloadTypeSelect value={props.downloadType} onChange={props.onDownloadType} />
      <button type="button" className="btn btn-primary" disabled={none} onClick={props.onDownload}>
        <Download size={14} />
        Download
      </button>
    </div>
  );
}

function Grid({ children }: { children: ReactNode }) {
  return (
    <div className="grid grid-cols-2 gap-3 md:grid-cols-3 lg:grid-cols-4 xl:grid-cols-5" data-testid="media-grid">
      {children}
    </div>
  );
}

export function ProjectMediaView({ projectId, projectName }: { projectId: string; projectName: string | null }) {
  const mediaItems = useDownloadStore((state) => state.mediaItems);
  const selected = useDownloadStore((state) => state.selectedMediaIds);
  const isLoading = useDownloadStore((state) => state.isLoadingMedia);
  const error = useDownloadStore((state) => state.mediaError);
  const { fetchMediaForProject, toggleMediaSelection, clearSelection, queueDownloads } = useDownloadStore.getState();
  const [search, setSearch] = useState("");
  const [order, setOrder] = useState<SortOrder>("a-z");
  const [downloadType, setDownloadType] = useState<DownloadType>("original");

  useEffect(() => {
    if (projectId) void fetchMediaForProject(projectId);
  }, [projectId, fetchMediaForProject]);

  const shown = useMemo(() => shownProjectMedia(mediaItems, search, order), [mediaItems, search, order]);

  if (!projectId) {
    return <div className="py-12 text-center text-fg-secondary">Select a project to browse media</div>;
  }

  const download = async () => {
    const destination = await pickDestination();
    if (destination) await queueDownloads(destination, downloadType);
  };

  let body: ReactNode;
  if (isLoading) body = <Spinner />;
  else if (error)
    body = (
      <div className="flex flex-col items-center gap-3 py-12" data-testid="media-error">
        <span className="break-words text-accent-error" title={error}>
          {readableError(error)}
        </span>
        <button type="button" className="btn btn-secondary" onClick={() => void fetchMediaForProject(projectId)}>
          Try Again
        </button>
      </div>
    );
  else if (mediaItems.length === 0) body = <div className="py-12 text-center text-fg-secondary">No media files in this project</div>;
  else if (shown.length === 0) body = <div className="py-12 text-center text-fg-secondary">No files match "{search}"</div>;
  else
    body = (
      <Grid>
        {shown.map((item) => (
          <MediaCard
            key={item.id}
            item={item}
            downloadType={downloadType}
            selected={selected.has(item.id)}
            onToggle={toggleMediaSelection}
          />
        ))}
      </Grid>
    );

  const SortIcon = order === "a-z" ? ArrowUpAZ : ArrowDownZA;
  return (
    <div className="flex flex-col gap-3" data-testid="project-media-view">
      <div className="flex items-center justify-between">
        <div className="flex flex-col">
          <h2 className="text-[15px] font-semibold">{projectName || "Project Media"}</h2>
          {/* Counted only once this project's list is read: no figure while it loads or cannot be read. */}
          {!isLoading && !error && (
            <span className="text-[12px] text-fg-secondary" data-testid="media-count">
              {projectCountText(shown.length, mediaItems.length, search)}
            </span>
          )}
        </div>
        <button type="button" className="btn btn-secondary" disabled={isLoading} onClick={() => void fetchMediaForProject(projectId)}>
          <RefreshCw size={14} className={isLoading ? "animate-spin" : undefined} />
          Refresh
        </button>
      </div>
      {mediaItems.length > 0 && (
        <ToolRow
          search={search}
          onSearch={setSearch}
          selectedCount={selected.size}
          // Nothing in view while the list loads or could not be read, nor when no item shown offers the type.
          canSelectAll={!isLoading && !error && shown.some((item) => offers(item, downloadType))}
          onSelectAll={() => useDownloadStore.setState({ selectedMediaIds: withAllProjectMedia(selected, shown, downloadType) })}
          onClear={clearSelection}
          downloadType={downloadType}
          onDownloadType={setDownloadType}
          onDownload={() => void download()}
        >
          <button
            type="button"
            className="btn btn-secondary px-2"
            title={order === "a-z" ? "Sort A-Z" : "Sort Z-A"}
            aria-label={order === "a-z" ? "Sort A-Z" : "Sort Z-A"}
            onClick={() => setOrder(order === "a-z" ? "z-a" : "a-z")}
          >
            <SortIcon size={16} />
          </button>
        </ToolRow>
      )}
      {body}
    </div>
  );
}

const KIND_FILTERS: { kind: Exclude<KindFilter, "all">; icon: LucideIcon; tooltip: string }[] = [
  { kind: "video", icon: Clapperboard, tooltip: "Filter videos" },
  { kind: "image", icon: Image, tooltip: "Filter images" },
  { kind: "audio", icon: Music, tooltip: "Filter audio" },
];

export function SharedLinkView() {
  const items = useDownloadStore((state) => state.sharedMediaItems);
  const selected = useDownloadStore((state) => state.selectedSharedFilenames);
  const token = useDownloadStore((state) => state.currentShareToken);
  const shareError = useDownloadStore((state) => state.shareError);
  const isLoading = useDownloadStore((state) => state.isLoadingShare);
  const { resolveShareLink, toggleSharedSelection, clearSharedSelection, queueSharedDownloads, clearShareSession } =
    useDownloadStore.getState();
  const [link, setLink] = useState("");
  const [downloadType, setDownloadType] = useState<DownloadType>("original");
  const [kind, setKind] = useState<KindFilter>("all");
  const [search, setSearch] = useState("");

  const shown = useMemo(() => shownSharedMedia(items, search, kind), [items, search, kind]);
  const blank = link.trim() === "";

  const load = () => {
    if (!blank) void resolveShareLink(link.trim());
  };
  const clear = () => {
    clearShareSession();
    setLink("");
    setSearch("");
  };
  const changeType = (type: DownloadType) => {
    setDownloadType(type);
    const current = useDownloadStore.getState();
    if (current.selectedSharedFilenames.size > 0) {
      useDownloadStore.setState({
        selectedSharedFilenames: sharedSelectionFor(current.selectedSharedFilenames, current.sharedMediaItems, type),
      });
    }
  };
  const download = async () => {
    if (selected.size === 0) return;
    const destination = await pickDestination();
    if (destination) await queueSharedDownloads(destination, downloadType);
  };

  let body: ReactNode;
  if (isLoading) body = <Spinner />;
  else if (items.length === 0)
    body = (
      <div className="flex flex-col items-center gap-3 py-12 text-fg-secondary" data-testid="shared-empty">
        <Link size={40} className="text-fg-disabled" />
        {/* A refused link is said once, under the field: it did not find an empty share. */}
        {!shareError && (
          <span>
            {token ? "No files found for this share link." : "Paste a share link above to view shared files or sign in to view projects."}
          </span>
        )}
      </div>
    );
  else
    body = (
      <>
        <ToolRow
          search={search}
          onSearch={setSearch}
          selectedCount={selected.size}
          canSelectAll={shown.some((item) => offers(item, downloadType))}
          onSelectAll={() => useDownloadStore.setState({ selectedSharedFilenames: allSharedMedia(shown, downloadType) })}
          onClear={clearSharedSelection}
          downloadType={downloadType}
          onDownloadType={changeType}
          onDownload={() => void download()}
        >
          {KIND_FILTERS.map(({ kind: filter, icon: Icon, tooltip }) => (
            <button
              key={filter}
              type="button"
              title={tooltip}
              aria-label={tooltip}
              aria-pressed={kind === filter}
              className={`btn px-2 ${kind === filter ? "btn-primary" : "btn-secondary"}`}
              onClick={() => setKind(kind === filter ? "all" : filter)}
            >
              <Icon size={14} />
            </button>
          ))}
        </ToolRow>
        <Grid>
          {shown.map((item) => (
            <SharedMediaCard
              key={item.filename}
              item={item}
              downloadType={downloadType}
              selected={selected.has(item.filename)}
              onToggle={toggleSharedSelection}
            />
          ))}
        </Grid>
        <span className="text-[12px] text-fg-secondary" data-testid="shared-count">
          {sharedCountText(shown.length, items.length, search !== "" || kind !== "all")}
        </span>
      </>
    );

  return (
    <div className="flex flex-col gap-3" data-testid="shared-link-view">
      <div>
        <h2 className="text-[15px] font-semibold">Shared Link Download</h2>
        <p className="text-fg-secondary">Paste a share link to download shared media files</p>
      </div>
      <div className="flex flex-col gap-2 rounded border border-border-default bg-bg-secondary p-3">
        <div className="flex items-center gap-2">
          <Link size={16} className="shrink-0 text-fg-secondary" />
          <input
            type="text"
            aria-label="Share link"
            placeholder="Paste share link or token..."
            value={link}
            disabled={isLoading}
            onChange={(event) => setLink(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === "Enter") load();
            }}
            className="h-7 min-w-0 flex-1 rounded-sm border border-border-default bg-bg-elevated px-2 focus:border-border-focus focus:outline-none"
          />
          <button type="button" className="btn btn-primary" disabled={isLoading || blank} onClick={load}>
            {isLoading && <LoaderCircle size={14} className="animate-spin" />}
            Load
          </button>
          {token && (
            <button type="button" className="btn btn-secondary" onClick={clear}>
              <X size={14} />
              Clear
            </button>
          )}
        </div>
        {shareError && (
          <span className="break-words text-accent-error" data-testid="share-error" title={shareError}>
            {readableError(shareError)}
          </span>
        )}
      </div>
      {body}
    </div>
  );
}

export function MediaBrowserView() {
  const isSignedIn = useConnectionStore((state) => state.isSignedIn);
  const [projects, setProjects] = useState<Project[]>([]);
  // Coming back to the view, the project browsed last.
  const [projectId, setProjectId] = useState(() => useDownloadStore.getState().currentProjectId ?? "");
  const [loading, setLoading] = useState(false);
  // Why the project list could not be loaded; it stays until the next load.
  const [projectsError, setProjectsError] = useState<string | null>(null);

  useEffect(() => {
    void registerDownloadListeners();
  }, []);

  useEffect(() => {
    if (!isSignedIn) {
      setProjects([]);
      setProjectId("");
      return;
    }
    let stale = false;
    setLoading(true);
    setProjectsError(null);
    invoke<ProjectsResult>("get_projects")
      .then((result) => {
        if (stale) return;
        const list = result?.projects ?? [];
        setProjects(list);
        if (list.length > 0) setProjectId((chosen) => (list.some((project) => project.id === chosen) ? chosen : list[0].id));
      })
      .catch((error) => {
        console.error("Failed to load projects:", error);
        if (!stale) setProjectsError(projectsFailure(error));
      })
      .finally(() => {
        if (!stale) setLoading(false);
      });
    return () => {
      stale = true;
    };
  }, [isSignedIn, projectId]);

  if (!isSignedIn) return <SharedLinkView />;

  const chosen = projects.find((project) => project.id === projectId);
  const disabled = loading || projects.length === 0;
  // A list that could not be loaded is not a list without projects: the line under the box says why it is empty.
  const failed = !loading && projectsError !== null;
  return (
    <div className="flex flex-col gap-4" data-testid="media-browser-view">
      <label className="flex max-w-[360px] flex-col gap-1">
        <span className="text-[12px] text-fg-secondary">Project</span>
        <select
          aria-label="Project"
          value={disabled ? "" : projectId}
          disabled={disabled}
          aria-describedby={failed ? "media-projects-error" : undefined}
          onChange={(event) => setProjectId(event.target.value)}
          className="h-8 rounded-sm border border-border-default bg-bg-elevated px-2"
        >
          {disabled ? (
            <option value="">{loading ? "Loading projects..." : failed ? "" : "No projects available"}</option>
          ) : (
            projects.map((project) => (
              <option key={project.id} value={project.id}>
                {project.name}
              </option>
            ))
          )}
        </select>
        {failed && <ProjectsError text={projectsError} id="media-projects-error" />}
      </label>
      <ProjectMediaView projectId={projectId} projectName={chosen?.name ?? null} />
    </div>
  );
}
