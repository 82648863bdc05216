import { core } from "../testing/scriptedCore";
import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { sendOpenSettings, sendSettingsChanged } from "../lib/pageEvents";
import type { AppSettings } from "../lib/types";
import { useConnectionStore } from "../stores/connectionStore";
import { useProcessingOptions } from "../stores/processingOptionsStore";
import { drawingArea } from "../testing/drawingArea";
import { appSettings } from "../testing/records";
import { ProcessingOptionsPanel } from "./ProcessingOptionsPanel";
import { SettingsDialog } from "./SettingsDialog";

// A guard against a hang, not a speed check.
const SETTLED = { timeout: 20_000 };

/** The folders that are there now; the scripted shell answers folder_exists from it. */
let present: Set<string>;
let settings: AppSettings;

beforeEach(() => {
  present = new Set();
  settings = appSettings();
  core.reset(
    {
      get_settings: () => settings,
      save_settings: (args) => {
        settings = args.settings as AppSettings;
      },
      is_signed_in: () => true,
      get_projects: () => ({ projects: [], from_cache: false }),
      detect_hardware_encoder_cmd: () => ({ encoder: "None", description: "Software (libx264)", max_concurrent: 2 }),
    },
    {
      folder_exists: ({ path }) => present.has(path as string),
      app_version: () => "0.1.13",
    },
  );
  useProcessingOptions.setState(useProcessingOptions.getInitialState(), true);
  useConnectionStore.setState(useConnectionStore.getInitialState(), true);
});
const view = drawingArea();

const custom = (folder: string): Partial<AppSettings> => ({
  save_proxy_locally: true,
  proxy_save_location: "Custom",
  custom_proxy_folder: folder,
});
const shown = (testId: string) => view.container.querySelector(`[data-testid=${testId}]`)?.textContent ?? null;
const folderChecks = () => core.shellCalls.filter((call) => call.cmd === "folder_exists").map((call) => call.args.path);

describe("the options panel says where proxies go", () => {
  async function showPanel() {
    await act(async () => view.root.render(<ProcessingOptionsPanel initialProcessingMode="process_only" />));
  }
  const line = () => shown("proxy-folder-line");
  const waitLine = (text: string) => vi.waitFor(() => expect(line()).toBe(text), SETTLED);

  it("names the Custom folder it was filled from, says when it is missing, and checks again when the settings change", async () => {
    settings = appSettings(custom("/mnt/drive/proxies"));
    await showPanel();
    await waitLine("The folder /mnt/drive/proxies is missing; proxies will be saved next to their source files.");
    expect(view.container.querySelector("[role=status]")?.textContent).toBe(line());

    // The drive is back; the panel learns it when the settings change.
    present.add("/mnt/drive/proxies");
    await act(async () => sendSettingsChanged());
    await waitLine("Proxies saved in /mnt/drive/proxies");
    expect(folderChecks()).toEqual(["/mnt/drive/proxies", "/mnt/drive/proxies"]);
  });

  it("checks a typed folder, and falls back to the settings' folder, then beside the sources", async () => {
    present.add("/srv/proxies");
    settings = appSettings({ ...custom("/srv/proxies"), proxy_save_location: "SameAsSource" });
    await showPanel();
    await waitLine("Proxies saved next to source files");
    expect(folderChecks()).toEqual([]);

    const field = view.container.querySelector<HTMLInputElement>("[aria-label='Output Directory']")!;
    const type = (value: string) =>
      act(async () => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(field, value);
        field.dispatchEvent(new Event("input", { bubbles: true }));
      });
    await type("/srv/gone");
    await waitLine("The folder /srv/gone is missing; proxies will be saved next to their source files.");
    await type("/srv/proxies");
    await waitLine("Proxies saved in /srv/proxies");

    // Emptied, with local copies kept in a Custom folder: the jobs go there.
    settings = appSettings(custom("/srv/other"));
    await act(async () => sendSettingsChanged());
    await type("");
    await waitLine("The folder /srv/other is missing; proxies will be saved next to their source files.");
  });
});

describe("the options panel says where local copies go when the proxies are uploaded", () => {
  const copyLine = () => shown("copy-folder-line");

  it("Create Proxy + Upload with the copies' Custom folder missing: says so, and no longer once it is back", async () => {
    settings = appSettings(custom("/mnt/drive/proxies"));
    await act(async () => view.root.render(<ProcessingOptionsPanel initialProcessingMode="normal" />));
    await vi.waitFor(
      () =>
        expect(copyLine()).toBe(
          "The folder /mnt/drive/proxies for local proxy copies is missing; copies will be saved next to their source files.",
        ),
      SETTLED,
    );
    present.add("/mnt/drive/proxies");
    await act(async () => sendSettingsChanged());
    await vi.waitFor(() => expect(folderChecks()).toEqual(["/mnt/drive/proxies", "/mnt/drive/proxies"]), SETTLED);
    await vi.waitFor(() => expect(copyLine()).toBeNull(), SETTLED);
  });

  it("not for direct uploads, which make no proxy, nor for copies kept beside their sources", async () => {
    settings = appSettings({ ...custom("/mnt/drive/proxies"), proxy_save_location: "SameAsSource" });
    await act(async () => view.root.render(<ProcessingOptionsPanel initialProcessingMode="normal" />));
    await vi.waitFor(() => expect(core.calls.some((call) => call.cmd === "get_projects")).toBe(true), SETTLED);
    expect(folderChecks()).toEqual([]);
    settings = appSettings(custom("/mnt/drive/proxies"));
    act(() => useProcessingOptions.getState().choose({ processingMode: "direct_upload" }));
    await act(async () => sendSettingsChanged());
    await vi.waitFor(() => expect(core.calls.filter((call) => call.cmd === "get_projects").length).toBe(2), SETTLED);
    expect(folderChecks()).toEqual([]);
    expect(copyLine()).toBeNull();
  });
});

describe("the settings dialog says a chosen folder is missing", () => {
  async function openDialog() {
    await act(async () => view.root.render(<SettingsDialog />));
    await act(async () => sendOpenSettings());
    await vi.waitFor(() => expect(document.querySelector("[role=dialog]")).not.toBeNull(), SETTLED);
  }
  const missing = () => document.querySelector("[data-testid=custom-folder-missing]")?.textContent ?? null;

  it("while it is gone, and no longer once another folder is picked", async () => {
    settings = appSettings(custom("/mnt/drive/proxies"));
    core.shellHandlers.open_dialog = () => "/home/ann/proxies";
    present.add("/home/ann/proxies");
    await openDialog();
    await vi.waitFor(
      () => expect(missing()).toBe("This folder is missing. Proxies are saved beside their source files until it is back."),
      SETTLED,
    );

    const pick = document.querySelector<HTMLButtonElement>("[aria-label='Choose folder']")!;
    await act(async () => pick.click());
    await vi.waitFor(() => expect(folderChecks()).toContain("/home/ann/proxies"), SETTLED);
    await vi.waitFor(() => expect(missing()).toBeNull(), SETTLED);
  });

  it("not for copies kept beside their sources", async () => {
    settings = appSettings({ ...custom("/mnt/drive/proxies"), proxy_save_location: "SameAsSource" });
    await openDialog();
    await vi.waitFor(() => expect(document.querySelector("input[name=proxy_location]:checked")).not.toBeNull(), SETTLED);
    expect(document.querySelector("[aria-label='Choose folder']")).toBeNull();
    expect(missing()).toBeNull();
    expect(folderChecks()).toEqual([]);
  });
});
