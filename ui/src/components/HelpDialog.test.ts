import { describe, expect, it } from "vitest";
import { helpSectionForView } from "./HelpDialog";

describe("helpSectionForView", () => {
  it.each([
    ["add-files", "adding-files"],
    ["proxy", "queue-management"],
    ["uploads", "queue-management"],
    ["media-browser", "downloading-media"],
    ["downloads", "downloading-media"],
    ["logs", "troubleshooting"],
    ["anything-else", "getting-started"],
  ])("%s opens at %s", (view, section) => {
    expect(helpSectionForView(view)).toBe(section);
  });
});
