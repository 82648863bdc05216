// Records exchanged with the core, in their JSON form (snake-case keys).

export type JobStatus =
  | "pending"
  | "encoding"
  | "uploading"
  | "paused"
  | "complete"
  | "failed"
  | "cancelled"
  | "processed";
export type JobType = "proxy" | "hires";
export type ProcessingMode = "normal" | "process_only" | "direct_upload";
export type HardwareEncoder = "Nvenc" | "Qsv" | "VideoToolbox" | "None";

export interface UploadProgress {
  uploaded_bytes: number;
  total_bytes: number;
  completed_parts: number[];
  current_part: number | null;
  // The part size the service chose; absent in progress stored before it was kept.
  chunk_size?: number;
  // The file's version when the upload started; absent in progress stored before they were kept.
  file_modified_ns?: number;
  file_changed_ns?: number;
}

/**
 * A file's version as the core tells one from another: its size, modification
 * time and status-change time (absent in versions kept before it was).
 */
export interface FileVersion {
  size: number;
  modified_ns: number;
  changed_ns?: number;
}

export interface Job {
  id: string;
  source_path: string;
  proxy_path: string | null;
  file_size: number;
  proxy_file_size: number | null;
  status: JobStatus;
  progress: number;
  error_message: string | null;
  project_id: string;
  created_at: string;
  updated_at: string;
  upload_id: string | null;
  upload_progress: UploadProgress | null;
  hardware_encoder: HardwareEncoder | null;
  source_metadata: unknown;
  media_id: string | null;
  processing_mode: ProcessingMode;
  process_with_azure: boolean;
  job_type: JobType;
  matched_proxy_id: string | null;
  output_directory: string | null;
  upload_source_after_proxy: boolean;
  /** Where this job's own local copy of its proxy is; null without one. */
  local_proxy_path: string | null;
  /** The source's version the proxy was made from; null before an encode. */
  source_version: FileVersion | null;
  /** The local copy's version as the job wrote it. */
  local_proxy_version: FileVersion | null;
}

export type DownloadStatus = "pending" | "downloading" | "paused" | "completed" | "failed";

export interface DownloadJob {
  id: string;
  media_id: string;
  project_id: string;
  filename: string;
  destination_path: string;
  status: DownloadStatus;
  progress: number;
  bytes_downloaded: number;
  total_bytes: number;
  download_url: string | null;
  url_expires_at: string | null;
  error_message: string | null;
  created_at: string;
  updated_at: string;
  download_type: string;
  share_token: string | null;
}

export interface MediaItem {
  id: string;
  filename: string;
  file_size: number;
  thumbnail_url: string | null;
  created_at: string;
  media_type: string;
  has_proxy: boolean;
  has_original: boolean;
}

export interface SharedMediaItem {
  filename: string;
  mimetype: string;
  thumbnail?: string | null;
  download_url: string;
  has_proxy: boolean;
  has_original: boolean;
  proxy_filename?: string | null;
}

export interface Account {
  id: string;
  name: string;
  permission: string | null;
}

export type ProxySaveLocation = "SameAsSource" | "Custom";

export interface AppSettings {
  api_endpoint: string;
  api_key: string;
  default_project_id: string;
  max_concurrent_jobs: number;
  cache_directory: string;
  cache_max_size_gb: number;
  hardware_encoder: HardwareEncoder;
  auto_detect_hardware: boolean;
  default_process_with_azure: boolean;
  last_used_project_id: string | null;
  save_proxy_locally: boolean;
  proxy_save_location: ProxySaveLocation;
  custom_proxy_folder: string | null;
  user_name: string | null;
  user_email: string | null;
  user_avatar: string | null;
  show_debug_logs: boolean;
  active_account_id: string | null;
  accounts?: Account[] | null;
}

export interface AuthResult {
  success: boolean;
  token: string | null;
  user_name: string | null;
  user_email: string | null;
  user_avatar: string | null;
  account_id: string | null;
  account_name: string | null;
  error: string | null;
  requires_2fa: boolean;
}

export interface UserInfo {
  name: string | null;
  email: string | null;
  avatar: string | null;
}

export interface Project {
  id: string;
  name: string;
  role: string | null;
  can_edit: boolean;
}

export interface ProjectsResult {
  projects: Project[];
  from_cache: boolean;
}

export interface ConnectionTestResult {
  status: string;
  min_agent_version: string | null;
  update_required: boolean;
}

export interface HardwareEncoderInfo {
  encoder: HardwareEncoder;
  description: string;
  max_concurrent: number;
}

export interface JobProgressPayload {
  id: string;
  progress: number;
  status: JobStatus;
}

export interface JobStatusPayload {
  id: string;
  status: JobStatus;
  error: string | null;
  media_id: string | null;
  proxy_file_size?: number;
  proxy_path?: string;
  local_proxy_path?: string;
}

export interface BackendLogPayload {
  level: string;
  message: string;
  source: string;
}

export interface DownloadProgressPayload {
  id: string;
  progress: number;
  bytes_downloaded: number;
  total_bytes: number;
  status: DownloadStatus;
}

export interface DownloadStatusPayload {
  id: string;
  status: DownloadStatus;
  error: string | null;
  /** Only when the download was saved under another name than the one it was queued with. */
  destination_path?: string;
}

export interface ProcessingOptions {
  projectId: string;
  processingMode: ProcessingMode;
  processWithAzure: boolean;
  outputDirectory: string | null;
  uploadSourceAfterProxy: boolean;
}

export interface ProxyMatchResult {
  has_match: boolean;
  proxy_media_id: string | null;
  proxy_filename: string | null;
  offer_create_proxy: boolean;
}
