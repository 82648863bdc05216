import { core } from "../testing/scriptedCore";
import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ProjectsResult } from "../lib/types";
import { useConnectionStore } from "../stores/connectionStore";
import { useProcessingOptions } from "../stores/processingOptionsStore";
import { drawingArea } from "../testing/drawingArea";
import { useDownloadStore } from "../stores/downloadStore";
import { appSettings, queueJob } from "../testing/records";
import { MediaBrowserView, SharedLinkView } from "./MediaBrowserView";
import { ProcessingOptionsPanel } from "./ProcessingOptionsPanel";
import { UploadProcessedDialog } from "./UploadProcessedDialog";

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
      get_download_jobs: () => [],
      detect_hardware_encoder_cmd: () => ({ encoder: "None", description: "Software (libx264)", max_concurrent: 2 }),
    },
    { folder_exists: () => true, app_version: () => "0.1.13" },
  );
  useProcessingOptions.setState(useProcessingOptions.getInitialState(), true);
  useConnectionStore.setState(useConnectionStore.getInitialState(), true);
  useDownloadStore.setState(useDownloadStore.getInitialState(), true);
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

describe("a project list that could not be loaded, elsewhere", () => {
  it("Upload Processed says why, not that there are no editable projects", async () => {
    next = unreachable;
    await act(async () =>
      view.root.render(<UploadProcessedDialog jobs={[queueJob("processed", "process_only")]} onConfirm={() => {}} onCancel={() => {}} />),
    );
    await vi.waitFor(() => expect(shown("projects-error")).toBe("Could not load projects: could not reach the service"), SETTLED);
    expect(view.container.textContent).not.toContain("No editable projects found");
  });

  it("Download Media's project box is empty, described by why, not said to have no projects", async () => {
    next = unreachable;
    useConnectionStore.setState({ isSignedIn: true });
    await act(async () => view.root.render(<MediaBrowserView />));
    await vi.waitFor(() => expect(shown("projects-error")).toBe("Could not load projects: could not reach the service"), SETTLED);
    const box = view.container.querySelector<HTMLSelectElement>("select[aria-label=Project]")!;
    expect(box.textContent).toBe("");
    expect(view.container.querySelector(`#${box.getAttribute("aria-describedby")}`)?.textContent).toBe(shown("projects-error"));
    expect(view.container.textContent).not.toContain("No projects available");
  });
});

describe("a share link the service refused", () => {
  it("is said once, under the field, and not as an empty share", async () => {
    core.handlers.resolve_share_link = () => {
      throw 'Failed to load shared media: Failed to get shared media (404): {"message":"Share link not found or expired"}';
    };
    useDownloadStore.setState({ currentShareToken: "earlier-token" });
    await act(async () => view.root.render(<SharedLinkView />));
    const field = view.container.querySelector<HTMLInputElement>("input[aria-label='Share link']")!;
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(field, "not-a-share");
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(async () => field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    await vi.waitFor(() => expect(shown("share-error")).toBe("Failed to load shared media: Share link not found or expired"), SETTLED);
    expect(view.container.textContent).not.toContain("No files found for this share link.");
  });
});
