import { Trash2, Upload } from "lucide-react";
import { useEffect, useState } from "react";
import { invoke } from "../lib/bridge";
import { counted } from "../lib/format";
import { type QueueId, SETTINGS_CHANGED, useWindowEvent } from "../lib/pageEvents";
import type { Job, JobStatus, Project, ProjectsResult } from "../lib/types";
import { useJobStore } from "../stores/jobStore";
import { JobList, statusBadges } from "./JobCard";
import { UploadProcessedDialog } from "./UploadProcessedDialog";

const CHIP_ORDER: JobStatus[] = ["uploading", "encoding", "pending", "paused", "processed", "complete", "failed", "cancelled"];

/** The status chips of a list with more than one job: All first, then each status present. */
export function filterChips(jobs: Job[]): { status: JobStatus | null; label: string }[] {
  if (jobs.length <= 1) return [];
  const chips: { status: JobStatus | null; label: string }[] = [{ status: null, label: `All (${jobs.length})` }];
  for (const status of CHIP_ORDER) {
    const count = jobs.filter((job) => job.status === status).length;
    if (count > 0) chips.push({ status, label: `${statusBadges[status].label} (${count})` });
  }
  return chips;
}

export function ProcessingQueueView({ selectedQueue }: { selectedQueue: QueueId }) {
  const allJobs = useJobStore((state) => state.jobs);
  const removeJob = useJobStore((state) => state.removeJob);
  const updateJob = useJobStore((state) => state.updateJob);
  const [projects, setProjects] = useState<Project[]>([]);
  const [filter, setFilter] = useState<JobStatus | null>(null);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [dialogJobs, setDialogJobs] = useState<Job[] | null>(null);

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

  const store = useJobStore.getState();
  const jobs = selectedQueue === "proxy" ? store.getProxyQueueJobs() : store.getUploadJobs();
  const filterGone = filter !== null && !jobs.some((job) => job.status === filter);
  useEffect(() => {
    if (filterGone) setFilter(null);
  }, [filterGone]);
  const activeFilter = filterGone ? null : filter;

  if (allJobs.length === 0) {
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
  const shown = activeFilter ? jobs.filter((job) => job.status === activeFilter) : jobs;
  const allSelected = processed.length > 0 && selectedProcessed.length === processed.length;

  const toggleAll = () => {
    setSelected(selectedIds.length === processed.length ? new Set() : new Set(processed.map((job) => job.id)));
  };

  const select = (id: string, on: boolean) => {
    setSelected((current) => {
      const next = new Set(current);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });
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
    const chosen = dialogJobs ?? [];
    try {
      await invoke("upload_processed_jobs_with_settings", {
        jobIds: chosen.map((job) => job.id),
        projectId,
        processWithAzure,
      });
      for (const job of chosen) {
        updateJob(job.id, {
          status: "pending",
          progress: 0,
          project_id: projectId,
          process_with_azure: processWithAzure,
          processing_mode: "direct_upload",
        });
      }
      setDialogJobs(null);
      setSelected(new Set());
    } catch (error) {
      console.error("Failed to upload processed jobs:", error);
    }
  };

  return (
    <div className="flex flex-col gap-3" data-testid="queue-view" data-queue={selectedQueue}>
      {jobs.length > 1 && (
        <div className="flex flex-wrap gap-2" role="toolbar" aria-label="Status filter">
          {filterChips(jobs).map((chip) => {
            const on = chip.status === activeFilter;
            return (
              <button
                key={chip.label}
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
            onClick={() => setDialogJobs(selectedProcessed)}
          >
            <Upload size={14} />
            Add to upload queue
          </button>
        </div>
      )}

      {shown.length === 0 ? (
        <p className="py-8 text-center text-fg-secondary">No jobs in this queue.</p>
      ) : (
        <JobList jobs={shown} projects={projects} selectedJobIds={selected} onSelectChange={select} />
      )}

      {dialogJobs && (
        <UploadProcessedDialog
          jobs={dialogJobs}
          onConfirm={(projectId, processWithAzure) => void confirmUpload(projectId, processWithAzure)}
          onCancel={() => setDialogJobs(null)}
        />
      )}
    </div>
  );
}
