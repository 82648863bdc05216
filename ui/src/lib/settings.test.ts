import { describe, expect, it } from "vitest";
import { mergeEdited } from "./settings";
import type { AppSettings } from "./types";

const base: AppSettings = {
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
};

describe("mergeEdited", () => {
  it("writes the user's edits over the settings as stored now, never the copy's old token", () => {
    const working = { ...base, max_concurrent_jobs: 4, show_debug_logs: true };
    const stored = { ...base, api_key: "token-refreshed", active_account_id: "a2", last_used_project_id: "p9" };
    const merged = mergeEdited(stored, working, ["max_concurrent_jobs", "show_debug_logs"]);
    expect(merged).toEqual({ ...stored, max_concurrent_jobs: 4, show_debug_logs: true });
  });
});
