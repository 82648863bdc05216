// Records as the core sends them, for the page's unit tests.
import type { AppSettings, MediaItem } from "../lib/types";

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
