import { invokeShell, osInfo } from "./bridge";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

/** Opens an address with the system's default handler (http, https, mailto, tel). */
export function openUrl(url: string): Promise<void> {
  return invokeShell<null>("open_url", { url }).then(() => undefined);
}

/** The native file or folder picker; null when the user cancelled. */
export function openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
  return invokeShell<string | string[] | null>("open_dialog", {
    directory: options.directory ?? false,
    multiple: options.multiple ?? false,
    ...(options.title !== undefined ? { title: options.title } : {}),
    ...(options.defaultPath ? { defaultPath: options.defaultPath } : {}),
    ...(options.filters ? { filters: options.filters } : {}),
  });
}

/** Whether an absolute path names a folder now (a chosen folder may have gone since). */
export function folderExists(path: string): Promise<boolean> {
  return invokeShell<boolean>("folder_exists", { path });
}

export function appVersion(): Promise<string> {
  return invokeShell<string>("app_version");
}

export function platform(): string | undefined {
  return osInfo().platform;
}

/**
 * Writes text to the clipboard. The web view refuses navigator.clipboard when
 * the write follows an awaited call (the user gesture has expired), so the
 * shell's own clipboard takes over then.
 */
export async function writeClipboard(text: string): Promise<void> {
  try {
    if (!navigator.clipboard) throw new Error("no clipboard");
    await navigator.clipboard.writeText(text);
  } catch {
    await invokeShell("clipboard_write", { text });
  }
}
