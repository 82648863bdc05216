import { Trash2, Upload } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { invoke } from "../lib/bridge";
import { useDerived, useSameList } from "../lib/derived";
import { counted } from "../lib/format";
import { type QueueId, SETTINGS_CHANGED, useWindowEvent } from "../lib/pageEvents";
import type { Job, JobStatus, Project, ProjectsResult } from "../lib/types";
import { type JobState, jobById, jobEvents, type QueueEntry, queueEntries, sameEntries, useJobStore } from "../stores/jobStore";
import { JobList, statusBadges } from "./JobCard";
import { UploadProcessedDialog } from "./UploadProcessedDialog";

const CHIP_ORDER: JobStatus[] = ["uploading", "encoding", "pending", "paused", "processed", "complete", "failed", "cancelled"];

/** The status chips of a list with more than one job: All first, then each status present. */
export function filterChips(jobs: readonly Pick<Job, "status">[]): { status: JobStatus | null; label: string }[] {
  if (jobs.length <= 1) return [];
  const chips: { status: JobStatus | null; label: string }[] = [{ status: null, label: `All (${jobs.length})` }];
  for (const status of CHIP_ORDER) {
    const count = jobs.filter((job) => job.status === status).length;
    if (count > 0) chips.push({ status, label: `${statusBadges[status].label} (${count})` });
  }
  return chips;
}

const ENTRIES: Record<QueueId, (state: JobState) => QueueEntry[]> = {
  proxy: (state) => queueEntries(state.jobs, "proxy"),
  uploads: (state) => queueEntries(state.jobs, "uploads"),
};

export function ProcessingQueueView({ selectedQueue }: { selectedQueue: QueueId }) {
  // The queue's ids and statuses: a job's progress does not draw the view again, only its card.
  const jobs = useDerived(useJobStore, ENTRIES[selectedQueue], sameEntries);
  const storeEmpty = useJobStore((state) => state.jobs.length === 0);
  const removeJob = useJobStore((state) => state.removeJob);
  const updateJob = useJobStore((state) => state.updateJob);
  const [projects, setProjects] = useState<Project[]>([]);
  const [filter, setFilter] = useState<JobStatus | null>(null);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [dialogJobs, setDialogJobs] = useState<Job[] | null>(null);
  const view = useRef<HTMLDivElement>(null);
  // The dialog's jobs went to the uploads queue: the focus waits on the list they left, as for a card that leaves.
  const uploaded = useRef(false);

  const loadProjects = () => {
    invoke<ProjectsResult>("get_projects")
      .then((result) => setProjects(result.projects))
      .catch((error) => console.error("Failed to load projects:", error));
  };
  useEffect(loadProjects, []);
  useWindowEvent(SETTINGS_CHANGED, loadProjects);

  useEffect(() => {
    setSelected(new Set());
    setFilter(null);
    setDialogJobs(null);
  }, [selectedQueue]);

  const filterGone = filter !== null && !jobs.some((job) => job.status === filter);
  useEffect(() => {
    if (filterGone) setFilter(null);
  }, [filterGone]);
  const activeFilter = filterGone ? null : filter;
  // The same list while the ids stay: a status change draws its card and the counts, not the blocks of cards.
  const shownIds = useSameList(
    useMemo(() => (activeFilter ? jobs.filter((job) => job.status === activeFilter) : jobs).map((job) => job.id), [jobs, activeFilter]),
  );

  const select = useCallback((id: string, on: boolean) => {
    setSelected((current) => {
      const next = new Set(current);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });
  }, []);

  if (storeEmpty) {
    return (
      <div className="flex h-full items-center justify-center text-fg-secondary" data-testid="queue-view">
        No jobs in queue. Add video files to get started.
      </div>
    );
  }

  const processed = jobs.filter((job) => job.status === "processed");
  // Only ids of processed jobs still in the list count: a job removed from its card leaves the selection.
  const selectedProcessed = processed.filter((job) => selected.has(job.id));
  const selectedIds = selectedProcessed.map((job) => job.id);
  // The shown cards include a processed one: all of the queue's, or those of the "processed" chip.
  const selectable = activeFilter === null ? processed.length > 0 : activeFilter === "processed";
  const allSelected = processed.length > 0 && selectedProcessed.length === processed.length;

  const toggleAll = () => {
    setSelected(selectedIds.length === processed.length ? new Set() : new Set(processed.map((job) => job.id)));
  };

  const clearSelected = async () => {
    try {
      for (const id of selectedIds) {
        await invoke("remove_job", { jobId: id });
        removeJob(id);
      }
      setSelected(new Set());
    } catch (error) {
      console.error("Failed to remove selected jobs:", error);
    }
  };

  const confirmUpload = async (projectId: string, processWithAzure: boolean) => {
    const jobIds = (dialogJobs ?? []).map((job) => job.id);
    try {
      const unreported = await jobEvents.send(jobIds, () =>
        invoke("upload_processed_jobs_with_settings", { jobIds, projectId, processWithAzure }),
      );
      for (const id of jobIds) {
        updateJob(
          id,
          unreported(id, {
            status: "pending",
            progress: 0,
            project_id: projectId,
            process_with_azure: processWithAzure,
            processing_mode: "direct_upload",
          }),
        );
      }
      uploaded.current = true;
      setDialogJobs(null);
      setSelected(new Set());
    } catch (error) {
      console.error("Failed to upload processed jobs:", error);
    }
  };

  return (
    // The list scrolls within the view, under the chips and the selection bar.
    <div ref={view} className="flex h-full min-h-0 flex-col gap-3" data-testid="queue-view" data-queue={selectedQueue}>
      {jobs.length > 1 && (
        <div className="flex flex-wrap gap-2" role="toolbar" aria-label="Status filter">
          {filterChips(jobs).map((chip) => {
            const on = chip.status === activeFilter;
            return (
              // Keyed by status, not by label: a chip whose count changes stays the same control, with its focus.
              <button
                key={chip.status ?? "all"}
                type="button"
                aria-pressed={on}
                className={`rounded-full border px-3 py-0.5 text-[12px] ${
                  on ? "border-accent-primary bg-accent-primary/20 text-fg-primary" : "border-border-default text-fg-secondary hover:bg-bg-hover"
                }`}
                onClick={() => setFilter(on || chip.status === null ? null : chip.status)}
              >
                {chip.label}
              </button>
            );
          })}
        </div>
      )}

      {processed.length > 0 && (
        <div className="flex items-center gap-3 rounded border border-border-subtle bg-bg-secondary px-3 py-2" data-testid="selection-bar">
          <label className="flex cursor-pointer items-center gap-2">
            <input type="checkbox" checked={allSelected} onChange={toggleAll} />
            Select all
          </label>
          <span className="flex-1 text-[12px] text-fg-secondary">
            {selectedIds.length} of {counted(processed.length, "processed job")} selected
          </span>
          {selectedIds.length > 0 && (
            <button type="button" className="btn btn-secondary" title="Remove selected jobs" onClick={() => void clearSelected()}>
              <Trash2 size={14} />
              Clear
            </button>
          )}
          <button
            type="button"
            className="btn btn-primary"
            disabled={selectedIds.length === 0}
            onClick={() => {
              const state = useJobStore.getState();
              uploaded.current = false;
              setDialogJobs(selectedIds.map((id) => jobById(state, id)).filter((job): job is Job => job !== undefined));
            }}
          >
            <Upload size={14} />
            Add to upload queue
          </button>
        </div>
      )}

      {shownIds.length === 0 ? (
        <p className="py-8 text-center text-fg-secondary">No jobs in this queue.</p>
      ) : (
        <JobList ids={shownIds} projects={projects} selectedJobIds={selected} onSelectChange={select} selectable={selectable} />
      )}

      {dialogJobs && (
        <UploadProcessedDialog
          jobs={dialogJobs}
          onConfirm={(projectId, processWithAzure) => void confirmUpload(projectId, processWithAzure)}
          onCancel={() => setDialogJobs(null)}
          returnFocus={() => (uploaded.current ? view.current?.querySelector<HTMLElement>("[data-testid=job-list]") ?? null : null)}
        />
      )}
    </div>
  );
}
