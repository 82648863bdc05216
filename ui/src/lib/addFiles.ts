import { invoke } from "./bridge";
import { readableError } from "./errorText";
import { fileNameOf } from "./format";
import { type NotQueued, notReturned } from "./notQueued";
import { sendSelectQueue } from "./pageEvents";
import type { Job, ProcessingOptions, ProxyMatchResult } from "./types";
import { planAdd, splitProxyNamed } from "./videoFiles";
import { useConnectionStore } from "../stores/connectionStore";
import { useJobStore } from "../stores/jobStore";
import { reportNotQueued } from "../stores/noticeStore";

// How picked or dropped paths become jobs: grouped by mode and name, hi-res
// files matched to their proxies on the service. What is left out, and why,
// goes to the page's notice as well as to the console.

/**
 * One add_files_to_queue call for a group of files. Answers whether it was
 * made; the files the core refused or skipped (missing, not a file) are noted.
 */
async function queueGroup(
  paths: string[],
  args: { projectId: string; processingMode: ProcessingOptions["processingMode"]; processWithAzure: boolean },
  extra: { outputDirectory?: string | null; uploadSourceAfterProxy?: boolean },
  failure: string,
  notQueued: NotQueued[],
): Promise<boolean> {
  const call: Record<string, unknown> = { paths, ...args, outputDirectory: extra.outputDirectory ?? null };
  if (extra.uploadSourceAfterProxy !== undefined) call.uploadSourceAfterProxy = extra.uploadSourceAfterProxy;
  try {
    const jobs = await invoke<Job[]>("add_files_to_queue", call);
    useJobStore.getState().addJobs(jobs);
    for (const path of notReturned(paths, jobs)) notQueued.push({ path, reason: "missing" });
    return true;
  } catch (error) {
    console.error(failure, error);
    const detail = readableError(error);
    for (const path of paths) notQueued.push({ path, reason: "failed", detail });
    return false;
  }
}

async function queueForProxyCreation(paths: string[], options: ProcessingOptions, notQueued: NotQueued[]): Promise<void> {
  const args = { projectId: "", processingMode: "process_only" as const, processWithAzure: false };
  if (await queueGroup(paths, args, { outputDirectory: options.outputDirectory }, "Failed to add files for proxy creation:", notQueued)) {
    sendSelectQueue("proxy");
  }
}

function queueHiresFile(path: string, projectId: string, matchedProxyId: string | null): Promise<Job> {
  return invoke<Job>("add_hires_file_to_queue", { path, projectId, matchedProxyId, processWithAzure: false });
}

/**
 * Queues the paths with the panel's options (`folders`: the dropped paths
 * that are folders). Answers the hi-res files that have no proxy on the
 * service, for the no-match dialog (empty when none).
 */
export async function addFiles(paths: string[], options: ProcessingOptions, folders: ReadonlySet<string> = new Set()): Promise<string[]> {
  const { projectId, processingMode: mode } = options;
  if (useConnectionStore.getState().isSignedIn && mode !== "process_only" && !projectId) {
    window.alert("Please select a project first");
    return [];
  }
  const plan = planAdd(
    paths,
    useJobStore.getState().jobs.map((job) => job.source_path),
    folders,
  );
  const notQueued = [...plan.skipped];
  try {
    return await addPlanned(plan.paths, plan, options, notQueued);
  } finally {
    reportNotQueued(notQueued);
  }
}

async function addPlanned(
  paths: string[],
  plan: { alreadyQueued: number; anyVideo: boolean },
  options: ProcessingOptions,
  notQueued: NotQueued[],
): Promise<string[]> {
  const { projectId, processingMode: mode, processWithAzure } = options;
  if (!plan.anyVideo) {
    console.warn("No video files selected");
    return [];
  }
  if (plan.alreadyQueued > 0) console.log(`Skipping ${plan.alreadyQueued} file(s) already in queue`);
  if (paths.length === 0) {
    console.warn("All files are already in the queue");
    return [];
  }

  if (mode === "process_only") {
    await queueForProxyCreation(paths, options, notQueued);
    return [];
  }

  const { proxies, others } = splitProxyNamed(paths);
  if (proxies.length > 0) {
    const args = { projectId, processingMode: mode, processWithAzure };
    if (await queueGroup(proxies, args, {}, "Failed to add proxy files:", notQueued)) {
      sendSelectQueue(mode === "direct_upload" ? "uploads" : "proxy");
    }
  }

  let signedIn = false;
  try {
    signedIn = await invoke<boolean>("is_signed_in");
  } catch (error) {
    console.warn("Failed to check sign-in status:", error);
  }

  if (!signedIn && others.length > 0) {
    await queueForProxyCreation(others, options, notQueued);
    return [];
  }
  if (mode === "normal" && others.length > 0) {
    const args = { projectId, processingMode: "normal" as const, processWithAzure };
    const extra = { uploadSourceAfterProxy: options.uploadSourceAfterProxy };
    if (await queueGroup(others, args, extra, "Failed to add files for proxy creation:", notQueued)) {
      sendSelectQueue("proxy");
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
      // A search that failed tells nothing about the project: offering a
      // proxy here could upload a second one of a file that has one.
      console.error(`Failed to check proxy match for ${name}:`, error);
      notQueued.push({ path, reason: "failed", detail: readableError(error) });
    }
  }
  if (added > 0) sendSelectQueue("uploads");
  return unmatched;
}

/** "Create Proxy First": the files go through the normal road, proxy before upload. */
export async function createProxiesFirst(paths: string[], options: ProcessingOptions): Promise<void> {
  const notQueued: NotQueued[] = [];
  const args = { projectId: options.projectId, processingMode: "normal" as const, processWithAzure: options.processWithAzure };
  if (await queueGroup(paths, args, {}, "Failed to add files for proxy creation:", notQueued)) sendSelectQueue("proxy");
  // The add that offered the dialog has told its own notice; only new losses replace it.
  if (notQueued.length > 0) reportNotQueued(notQueued);
}

/** "Upload Without Proxy": each file as a hi-res upload of its own. */
export async function uploadWithoutProxy(paths: string[], options: ProcessingOptions): Promise<void> {
  const notQueued: NotQueued[] = [];
  let added = 0;
  for (const path of paths) {
    try {
      useJobStore.getState().addJobs([await queueHiresFile(path, options.projectId, null)]);
      added += 1;
    } catch (error) {
      console.error(`Failed to add hi-res file ${fileNameOf(path)}:`, error);
      notQueued.push({ path, reason: "failed", detail: readableError(error) });
    }
  }
  if (added > 0) sendSelectQueue("uploads");
  if (notQueued.length > 0) reportNotQueued(notQueued);
}
