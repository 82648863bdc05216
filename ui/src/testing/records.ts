// Records as the core sends them, for the page's unit tests.
import type { AppSettings, DownloadJob, Job, JobStatus, JobType, MediaItem, ProcessingMode } from "../lib/types";

export function mediaItem(id: string, filename: string, has_proxy = true, has_original = true): MediaItem {
  return {
    id,
    filename,
    file_size: 1,
    thumbnail_url: null,
    created_at: "2024-01-01T00:00:00Z",
    media_type: "video",
    has_proxy,
    has_original,
  };
}

/** The settings of a signed-in user with the defaults of a fresh installation, changed where given. */
export function appSettings(changes: Partial<AppSettings> = {}): AppSettings {
  return {
    api_endpoint: "https://api.example.com",
    api_key: "token-old",
    default_project_id: "",
    max_concurrent_jobs: 2,
    cache_directory: "/cache",
    cache_max_size_gb: 50,
    hardware_encoder: "None",
    auto_detect_hardware: true,
    default_process_with_azure: false,
    last_used_project_id: null,
    save_proxy_locally: false,
    proxy_save_location: "SameAsSource",
    custom_proxy_folder: null,
    user_name: "Ann",
    user_email: "ann@example.com",
    user_avatar: null,
    show_debug_logs: false,
    active_account_id: "a1",
    accounts: [],
    ...changes,
  };
}

let jobCount = 0;

/** A job of the processing queue, with a fresh id and file name. */
export function queueJob(status: JobStatus, mode: ProcessingMode = "normal", type: JobType = "proxy", extra: Partial<Job> = {}): Job {
  jobCount += 1;
  return {
    id: `job-${jobCount}`,
    source_path: `/media/clip${jobCount}.mov`,
    proxy_path: null,
    file_size: 1000,
    proxy_file_size: null,
    status,
    progress: 0,
    error_message: null,
    project_id: "p1",
    created_at: "2024-01-01T00:00:00Z",
    updated_at: "2024-01-01T00:00:00Z",
    upload_id: null,
    upload_progress: null,
    hardware_encoder: null,
    source_metadata: null,
    media_id: null,
    processing_mode: mode,
    process_with_azure: false,
    job_type: type,
    matched_proxy_id: null,
    output_directory: null,
    upload_source_after_proxy: false,
    local_proxy_path: null,
    source_version: null,
    local_proxy_version: null,
    ...extra,
  };
}

let downloadCount = 0;

/** A download job with a fresh id. */
export function downloadJob(status: DownloadJob["status"], filename = `file${downloadCount}.mov`): DownloadJob {
  downloadCount += 1;
  return {
    id: `dl-${downloadCount}`,
    media_id: "m",
    project_id: "p",
    filename,
    destination_path: `/tmp/${filename}`,
    status,
    progress: 0,
    bytes_downloaded: 0,
    total_bytes: 0,
    download_url: null,
    url_expires_at: null,
    error_message: null,
    created_at: "2024-01-01T00:00:00Z",
    updated_at: "2024-01-01T00:00:00Z",
    download_type: "original",
    share_token: null,
  };
}
