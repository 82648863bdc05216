import { FolderOpen } from "lucide-react";
import { settingsProxyFolder, useFolderState } from "../../lib/folderCheck";
import { openDialog } from "../../lib/shell";
import type { AppSettings } from "../../lib/types";
import { FolderMissingLine } from "../FolderMissingLine";
import { Check, type Edit, Section, Slider } from "./controls";

/** The default AI flag, under the account. */
export function DefaultAiCheck({ working, edit }: { working: AppSettings; edit: Edit }) {
  return (
    <Check
      label="Default: Use AI Analysis"
      checked={working.default_process_with_azure}
      onChange={(value) => edit("default_process_with_azure", value)}
      note="This is the default value for new jobs. Can be changed per-batch on main screen."
    />
  );
}

/** The sections after "Encoding": cache, local proxy copies, debug and the version line. */
export function StorageAndDebugSections({
  working,
  edit,
  version,
}: {
  working: AppSettings;
  edit: Edit;
  version: string | null;
}) {
  // A missing folder may stay chosen (an unmounted drive comes back); the core saves beside the sources meanwhile.
  const proxyFolderState = useFolderState(settingsProxyFolder(working));
  const pickProxyFolder = async () => {
    try {
      const chosen = await openDialog({ directory: true, multiple: false });
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (path) edit("custom_proxy_folder", path);
    } catch (error) {
      console.error("Failed to open folder dialog:", error);
    }
  };

  return (
    <>
      <Section title="Cache">
        <label className="flex flex-col gap-1">
          <span className="text-[12px] text-fg-secondary">Cache Directory</span>
          <input className="input" readOnly value={working.cache_directory} />
        </label>
        <Slider
          label="Max Cache Size (GB)"
          value={working.cache_max_size_gb}
          min={10}
          max={200}
          step={10}
          onChange={(value) => edit("cache_max_size_gb", value)}
        />
      </Section>

      <Section title="Local Proxy Save">
        <Check
          label="Save proxy files locally"
          checked={working.save_proxy_locally}
          onChange={(value) => edit("save_proxy_locally", value)}
          note="Keep a copy of generated proxy files on your computer"
        />
        {working.save_proxy_locally && (
          <div className="flex flex-col gap-1 pl-6">
            <span className="text-[12px] text-fg-secondary">Save Location</span>
            <label className="flex items-center gap-2">
              <input
                type="radio"
                name="proxy_location"
                checked={working.proxy_save_location === "SameAsSource"}
                onChange={() => edit("proxy_save_location", "SameAsSource")}
              />
              Same folder as source file
            </label>
            <label className="flex items-center gap-2">
              <input
                type="radio"
                name="proxy_location"
                checked={working.proxy_save_location === "Custom"}
                onChange={() => edit("proxy_save_location", "Custom")}
              />
              Custom folder
            </label>
            {working.proxy_save_location === "Custom" && (
              <div className="flex flex-col gap-1">
                <label className="flex flex-col gap-1">
                  <span className="text-[12px] text-fg-secondary">Custom Proxy Folder</span>
                  <span className="flex gap-2">
                    <input
                      className="input flex-1"
                      readOnly
                      placeholder="Select folder..."
                      value={working.custom_proxy_folder ?? ""}
                    />
                    <button
                      type="button"
                      className="btn btn-secondary px-2"
                      aria-label="Choose folder"
                      onClick={() => void pickProxyFolder()}
                    >
                      <FolderOpen size={14} />
                    </button>
                  </span>
                </label>
                {proxyFolderState === "missing" && (
                  <FolderMissingLine testId="custom-folder-missing">
                    This folder is missing. Proxies are saved beside their source files until it is back.
                  </FolderMissingLine>
                )}
              </div>
            )}
          </div>
        )}
      </Section>

      <Section title="Debug">
        <Check
          label="Show debug logs"
          checked={working.show_debug_logs}
          onChange={(value) => edit("show_debug_logs", value)}
          note="Display debug logs tab in sidebar for troubleshooting"
        />
      </Section>

      <Section title="About">
        <span data-testid="about-line">VantaClip Agent {version ? `v${version}` : ""}</span>
      </Section>
    </>
  );
}
