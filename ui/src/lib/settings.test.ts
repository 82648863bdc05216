import { describe, expect, it } from "vitest";
import { mergeEdited, saveRefusal } from "./settings";
import { appSettings } from "../testing/records";

const base = appSettings();

describe("mergeEdited", () => {
  it("writes the user's edits over the settings as stored now, never the copy's old token", () => {
    const working = { ...base, max_concurrent_jobs: 4, show_debug_logs: true };
    const stored = { ...base, api_key: "token-refreshed", active_account_id: "a2", last_used_project_id: "p9" };
    const merged = mergeEdited(stored, working, ["max_concurrent_jobs", "show_debug_logs"]);
    expect(merged).toEqual({ ...stored, max_concurrent_jobs: 4, show_debug_logs: true });
  });
});

describe("saveRefusal", () => {
  it.each([
    ["local copies in a custom folder without a folder", { save_proxy_locally: true, proxy_save_location: "Custom", custom_proxy_folder: null }, true],
    ["an empty folder text", { save_proxy_locally: true, proxy_save_location: "Custom", custom_proxy_folder: "" }, true],
    ["a custom folder chosen", { save_proxy_locally: true, proxy_save_location: "Custom", custom_proxy_folder: "/srv/p" }, false],
    ["beside the source", { save_proxy_locally: true, proxy_save_location: "SameAsSource", custom_proxy_folder: null }, false],
    ["no local copies", { save_proxy_locally: false, proxy_save_location: "Custom", custom_proxy_folder: null }, false],
  ] as const)("%s", (_name, fields, refused) => {
    const reason = saveRefusal({ ...base, ...fields });
    expect(reason !== null).toBe(refused);
    if (refused) expect(reason).toMatch(/Custom Proxy Folder/);
  });
});
