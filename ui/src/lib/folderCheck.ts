import { useEffect, useState } from "react";
import { folderExists } from "./shell";
import type { AppSettings } from "./types";

/**
 * What the page knows of a chosen folder: its check has not answered yet,
 * it is there, it is missing (an unmounted drive, a folder removed), or the
 * check failed.
 */
export type FolderState = "checking" | "present" | "missing" | "unknown";

/**
 * The folder the settings keep local proxy copies in, or null when they go
 * beside their sources (or none is kept).
 */
export function settingsProxyFolder(
  settings: Pick<AppSettings, "save_proxy_locally" | "proxy_save_location" | "custom_proxy_folder">,
): string | null {
  const custom = settings.save_proxy_locally && settings.proxy_save_location === "Custom";
  return custom && settings.custom_proxy_folder ? settings.custom_proxy_folder : null;
}

interface Answer {
  path: string;
  state: FolderState;
}

/**
 * Whether the folder is there, asked of the shell when the path changes and
 * again when `recheck` does (the settings changed: a drive may be back); null
 * without a path. While a new check of the same folder runs, the last answer
 * stands; an answer for a path no longer shown is dropped.
 */
export function useFolderState(path: string | null, recheck: unknown = null): FolderState | null {
  const [answer, setAnswer] = useState<Answer | null>(null);
  useEffect(() => {
    if (!path) return;
    let current = true;
    folderExists(path)
      .then((exists) => {
        if (current) setAnswer({ path, state: exists ? "present" : "missing" });
      })
      .catch((error) => {
        console.error("Failed to check folder:", error);
        if (current) setAnswer({ path, state: "unknown" });
      });
    return () => {
      current = false;
    };
  }, [path, recheck]);
  if (!path) return null;
  return answer?.path === path ? answer.state : "checking";
}
