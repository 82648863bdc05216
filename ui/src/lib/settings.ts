import type { AppSettings } from "./types";

export type SettingsField = keyof AppSettings;

/**
 * Lays the fields the user edited over the settings as stored now. The dialog's
 * copy may be minutes old while the core refreshed the bearer token, rotated
 * accounts or stored a project meanwhile; writing the whole old copy back would
 * undo those changes (and sign the user out on the next check).
 */
export function mergeEdited(stored: AppSettings, working: AppSettings, edited: Iterable<SettingsField>): AppSettings {
  const merged: AppSettings = { ...stored };
  for (const field of edited) {
    (merged as unknown as Record<string, unknown>)[field] = working[field];
  }
  return merged;
}

/**
 * Why the settings cannot be saved as they are, or null. Local copies in a
 * custom folder need the folder: without one no proxy would be kept where the
 * user asked.
 */
export function saveRefusal(settings: AppSettings): string | null {
  if (settings.save_proxy_locally && settings.proxy_save_location === "Custom" && !settings.custom_proxy_folder) {
    return 'Choose a Custom Proxy Folder, or save proxies in the "Same folder as source file".';
  }
  return null;
}
