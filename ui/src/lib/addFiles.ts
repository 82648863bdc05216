import { invoke } from "./bridge";
import { fileNameOf } from "./format";
import { sendSelectQueue } from "./pageEvents";
import type { Job, ProcessingOptions, ProxyMatchResult } from "./types";
import { planAdd, splitProxyNamed } from "./videoFiles";
import { useConnectionStore } from "../stores/connectionStore";
import { useJobStore } from "../stores/jobStore";

// How picked or dropped paths become jobs: grouped by mode and name, hi-res
// files matched to their proxies on the service.

function queueFiles(
  paths: string[],
  projectId: string,
  processingMode: ProcessingOptions["processingMode"],
  processWithAzure: boolean,
  outputDirectory: string | null,
  uploadSourceAfterProxy?: boolean,
): Promise<Job[]> {
  const args: Record<string, unknown> = { paths, projectId, processingMode, processWithAzure, outputDirectory };
  if (uploadSourceAfterProxy !== undefined) args.uploadSourceAfterProxy = uploadSourceAfterProxy;
  return invoke<Job[]>("add_files_to_queue", args);
}

async function queueForProxyCreation(paths: string[], options: ProcessingOptions): Promise<void> {
  try {
    const jobs = await queueFiles(paths, "", "process_only", false, options.outputDirectory ?? null);
    useJobStore.getState().addJobs(jobs);
    sendSelectQueue("proxy");
  } catch (error) {
    console.error("Failed to add files for proxy creation:", error);
  }
}

function queueHiresFile(path: string, projectId: string, matchedProxyId: string | null): Promise<Job> {
  return invoke<Job>("add_hires_file_to_queue", { path, projectId, matchedProxyId, processWithAzure: false });
}

/**
 * Queues the paths with the panel's options. Answers the hi-res files that
 * have no proxy on the service, for the no-match dialog (empty when none).
 */
export async function addFiles(paths: string[], options: ProcessingOptions): Promise<string[]> {
  const { projectId, processingMode: mode, processWithAzure } = options;
  if (useConnectionStore.getState().isSignedIn && mode !== "process_only" && !projectId) {
    window.alert("Please select a project first");
    return [];
  }
  const plan = planAdd(
    paths,
    useJobStore.getState().jobs.map((job) => job.source_path),
  );
  if (!plan.anyVideo) {
    console.warn("No video files selected");
    return [];
  }
  if (plan.alreadyQueued > 0) console.log(`Skipping ${plan.alreadyQueued} file(s) already in queue`);
  if (plan.paths.length === 0) {
    console.warn("All files are already in the queue");
    return [];
  }

  if (mode === "process_only") {
    await queueForProxyCreation(plan.paths, options);
    return [];
  }

  const { proxies, others } = splitProxyNamed(plan.paths);
  if (proxies.length > 0) {
    try {
      const jobs = await queueFiles(proxies, projectId, mode, processWithAzure, null);
      useJobStore.getState().addJobs(jobs);
      sendSelectQueue(mode === "direct_upload" ? "uploads" : "proxy");
    } catch (error) {
      console.error("Failed to add proxy files:", error);
    }
  }

  let signedIn = false;
  try {
    signedIn = await invoke<boolean>("is_signed_in");
  } catch (error) {
    console.warn("Failed to check sign-in status:", error);
  }

  if (!signedIn && others.length > 0) {
    await queueForProxyCreation(others, options);
    return [];
  }
  if (mode === "normal" && others.length > 0) {
    try {
      const jobs = await queueFiles(others, projectId, "normal", processWithAzure, null, options.uploadSourceAfterProxy);
      useJobStore.getState().addJobs(jobs);
      sendSelectQueue("proxy");
    } catch (error) {
      console.error("Failed to add files for proxy creation:", error);
    }
    return [];
  }
  if (mode !== "direct_upload") return [];

  const unmatched: string[] = [];
  let added = 0;
  for (const path of others) {
    const name = fileNameOf(path);
    try {
      const match = await invoke<ProxyMatchResult>("check_hires_proxy_match", { filename: name, projectId });
      if (match.has_match) {
        const job = await queueHiresFile(path, projectId, match.proxy_media_id);
        useJobStore.getState().addJobs([job]);
        added += 1;
      } else if (match.offer_create_proxy) {
        unmatched.push(path);
      }
    } catch (error) {
      console.error(`Failed to check proxy match for ${name}:`, error);
      unmatched.push(path);
    }
  }
  if (added > 0) sendSelectQueue("uploads");
  return unmatched;
}

/** "Create Proxy First": the files go through the normal road, proxy before upload. */
export async function createProxiesFirst(paths: string[], options: ProcessingOptions): Promise<void> {
  try {
    const jobs = await queueFiles(paths, options.projectId, "normal", options.processWithAzure, null);
    useJobStore.getState().addJobs(jobs);
    sendSelectQueue("proxy");
  } catch (error) {
    console.error("Failed to add files for proxy creation:", error);
  }
}

/** "Upload Without Proxy": each file as a hi-res upload of its own. */
export async function uploadWithoutProxy(paths: string[], options: ProcessingOptions): Promise<void> {
  let added = 0;
  for (const path of paths) {
    try {
      useJobStore.getState().addJobs([await queueHiresFile(path, options.projectId, null)]);
      added += 1;
    } catch (error) {
      console.error(`Failed to add hi-res file ${fileNameOf(path)}:`, error);
    }
  }
  if (added > 0) sendSelectQueue("uploads");
}
