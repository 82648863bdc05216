import { core } from "../testing/scriptedCore";
import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ProjectsResult } from "../lib/types";
import { useConnectionStore } from "../stores/connectionStore";
import { useProcessingOptions } from "../stores/processingOptionsStore";
import { drawingArea } from "../testing/drawingArea";
import { appSettings } from "../testing/records";
import { ProcessingOptionsPanel } from "./ProcessingOptionsPanel";

// A guard against a hang, not a speed check.
const SETTLED = { timeout: 20_000 };

// What get_projects answers next: a list, or a failure of a kind as the core gives it.
let next: () => ProjectsResult;

beforeEach(() => {
  core.reset(
    {
      get_settings: () => appSettings(),
      is_signed_in: () => true,
      get_projects: () => next(),
      detect_hardware_encoder_cmd: () => ({ encoder: "None", description: "Software (libx264)", max_concurrent: 2 }),
    },
    { folder_exists: () => true, app_version: () => "0.1.13" },
  );
  useProcessingOptions.setState(useProcessingOptions.getInitialState(), true);
  useConnectionStore.setState(useConnectionStore.getInitialState(), true);
});
const view = drawingArea();
const shown = (testId: string) => view.container.querySelector(`[data-testid=${testId}]`)?.textContent ?? null;
const unreachable = () => {
  throw Object.assign(
    new Error("Failed to fetch projects: error sending request for url (http://127.0.0.1:9/api/project): Couldn't connect to server"),
    { kind: "connect" },
  );
};

describe("the options panel's project list", () => {
  it("says why there is no list when the service cannot be reached and nothing is cached, until a load succeeds", async () => {
    next = unreachable;
    await act(async () => view.root.render(<ProcessingOptionsPanel initialProcessingMode="normal" />));
    await vi.waitFor(() => expect(shown("projects-error")).toBe("Could not load projects: could not reach the service"), SETTLED);
    expect(view.container.textContent).not.toContain("No editable projects found");
    expect(useConnectionStore.getState().isOnline).toBe(false);

    next = () => ({ projects: [{ id: "p1", name: "Launch" }], from_cache: false }) as ProjectsResult;
    const refresh = view.container.querySelector<HTMLButtonElement>("[aria-label='Refresh project list']")!;
    await act(async () => refresh.click());
    await vi.waitFor(() => expect(view.container.querySelector("option[value=p1]")).not.toBeNull(), SETTLED);
    expect(shown("projects-error")).toBeNull();
  });
});
