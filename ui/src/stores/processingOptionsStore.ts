import { create } from "zustand";
import { useShallow } from "zustand/react/shallow";
import type { AppSettings, ProcessingOptions, Project } from "../lib/types";

// The add-files choices (mode, project, AI flag, output folder, also-upload-
// source) for as long as the page lives: leaving the view and coming back,
// or a drop after a visit to the queues, uses what the user chose last.

export const START_OPTIONS: ProcessingOptions = {
  projectId: "",
  processingMode: "normal",
  processWithAzure: false,
  outputDirectory: null,
  uploadSourceAfterProxy: false,
};

export interface ProcessingOptionsState extends ProcessingOptions {
  /** The stored settings have given the starting choices; they do so once per page. */
  settingsTaken: boolean;
  /** The frame's starting mode has been taken; a later showing keeps the user's mode. */
  modeTaken: boolean;
  choose: (changes: Partial<ProcessingOptions>) => void;
  /** The mode the panel starts in, the first time it is shown. */
  takeStartMode: (mode: ProcessingOptions["processingMode"]) => void;
  /** Project, AI default and output folder from the settings, the first time they are read. */
  takeSettings: (settings: AppSettings) => void;
  /** A chosen id that names none of the listed projects counts as no project. */
  keepListedProject: (projects: Project[]) => void;
}

export const useProcessingOptions = create<ProcessingOptionsState>()((set, get) => ({
  ...START_OPTIONS,
  settingsTaken: false,
  modeTaken: false,
  choose: (changes) => set(changes),
  takeStartMode: (processingMode) => {
    if (get().modeTaken) return;
    set({ processingMode, modeTaken: true });
  },
  takeSettings: (settings) => {
    if (get().settingsTaken) return;
    const custom = settings.proxy_save_location === "Custom" && settings.custom_proxy_folder;
    set({
      settingsTaken: true,
      projectId: settings.last_used_project_id || settings.default_project_id || "",
      processWithAzure: settings.default_process_with_azure,
      ...(custom ? { outputDirectory: settings.custom_proxy_folder } : {}),
    });
  },
  keepListedProject: (projects) =>
    set((state) => (projects.some((project) => project.id === state.projectId) ? {} : { projectId: "" })),
}));

function pickOptions(state: ProcessingOptions): ProcessingOptions {
  const { projectId, processingMode, processWithAzure, outputDirectory, uploadSourceAfterProxy } = state;
  return { projectId, processingMode, processWithAzure, outputDirectory, uploadSourceAfterProxy };
}

/** The five choices as one record; a component using it is drawn again when one of them changes. */
export function useChosenOptions(): ProcessingOptions {
  return useProcessingOptions(useShallow(pickOptions));
}

/** The five choices as they stand now. */
export function currentOptions(): ProcessingOptions {
  return pickOptions(useProcessingOptions.getState());
}
