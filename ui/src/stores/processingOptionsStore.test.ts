import { beforeEach, describe, expect, it } from "vitest";
import { appSettings } from "../testing/records";
import { START_OPTIONS, currentOptions, useProcessingOptions } from "./processingOptionsStore";

const project = (id: string) => ({ id, name: id, role: null, can_edit: true });

describe("the add-files choices", () => {
  beforeEach(() => {
    useProcessingOptions.setState({ ...START_OPTIONS, settingsTaken: false, modeTaken: false });
  });

  it("keep what the user chose, whatever the settings and the start mode say later", () => {
    const store = useProcessingOptions.getState();
    store.takeStartMode("process_only");
    store.takeSettings(appSettings({ last_used_project_id: "p1", default_process_with_azure: true }));
    store.choose({ processingMode: "direct_upload", projectId: "p2", processWithAzure: false });
    store.choose({ outputDirectory: "/srv/out", uploadSourceAfterProxy: true });
    // The view shown again: the panel hands over its start mode and the settings once more.
    store.takeStartMode("normal");
    store.takeSettings(appSettings({ last_used_project_id: "p9", default_process_with_azure: true }));
    expect(currentOptions()).toEqual({
      projectId: "p2",
      processingMode: "direct_upload",
      processWithAzure: false,
      outputDirectory: "/srv/out",
      uploadSourceAfterProxy: true,
    });
  });

  it.each([
    ["the last used project", { last_used_project_id: "p1", default_project_id: "p2" }, "p1"],
    ["the default project without a last used one", { last_used_project_id: null, default_project_id: "p2" }, "p2"],
    ["no project when both are empty", { last_used_project_id: "", default_project_id: "" }, ""],
  ] as const)("start with %s", (_name, settings, projectId) => {
    useProcessingOptions.getState().takeSettings(appSettings(settings));
    expect(currentOptions().projectId).toBe(projectId);
  });

  it.each([
    ["Custom with a folder", { proxy_save_location: "Custom", custom_proxy_folder: "/srv/p" }, "/srv/p"],
    ["Custom without a folder", { proxy_save_location: "Custom", custom_proxy_folder: null }, null],
    ["beside the source", { proxy_save_location: "SameAsSource", custom_proxy_folder: "/srv/p" }, null],
  ] as const)("start the output folder from the settings: %s", (_name, settings, folder) => {
    useProcessingOptions.getState().takeSettings(appSettings({ ...settings, default_process_with_azure: true }));
    expect(currentOptions().outputDirectory).toBe(folder);
    expect(currentOptions().processWithAzure).toBe(true);
  });

  it("start in the frame's mode the first time only", () => {
    const store = useProcessingOptions.getState();
    expect(currentOptions().processingMode).toBe("normal");
    store.takeStartMode("process_only");
    expect(currentOptions().processingMode).toBe("process_only");
    store.takeStartMode("normal");
    expect(currentOptions().processingMode).toBe("process_only");
  });

  it("drop a chosen project that the project list does not hold", () => {
    const store = useProcessingOptions.getState();
    store.choose({ projectId: "acc-studio" });
    store.keepListedProject([project("p1"), project("p2")]);
    expect(currentOptions().projectId).toBe("");
    store.choose({ projectId: "p2" });
    store.keepListedProject([project("p1"), project("p2")]);
    expect(currentOptions().projectId).toBe("p2");
  });
});
