import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { core } from "../testing/scriptedCore";
import { queueJob } from "../testing/records";
import { useConnectionStore } from "../stores/connectionStore";
import { useJobStore } from "../stores/jobStore";
import { useNotQueuedNotice } from "../stores/noticeStore";
import { addFiles } from "./addFiles";
import type { ProxyMatchResult } from "./types";

const noMatch: ProxyMatchResult = { has_match: false, proxy_media_id: null, proxy_filename: null, offer_create_proxy: true };

beforeEach(() => {
  useJobStore.setState({ jobs: [] });
  useConnectionStore.setState({ isSignedIn: true });
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe("hi-res files on a direct upload", () => {
  it("offers a proxy only for files the search found no match for; a failed search leaves the file out and says why", async () => {
    core.reset({
      is_signed_in: () => true,
      check_hires_proxy_match: ({ filename }) => {
        if (filename === "matched.mov") {
          return { has_match: true, proxy_media_id: "m1", proxy_filename: "matched_proxy.mp4", offer_create_proxy: false };
        }
        if (filename === "failing.mov") throw "Failed to check proxy match: 500 Internal Server Error";
        return noMatch;
      },
      add_hires_file_to_queue: ({ path }) => queueJob("pending", "direct_upload", "hires", { source_path: String(path) }),
    });
    const offered = await addFiles(["/m/matched.mov", "/m/failing.mov", "/m/alone.mov"], {
      projectId: "p1",
      processingMode: "direct_upload",
      processWithAzure: false,
      outputDirectory: null,
      uploadSourceAfterProxy: false,
    });

    expect(offered).toEqual(["/m/alone.mov"]);
    expect(core.calls.filter((call) => call.cmd === "add_hires_file_to_queue").map((call) => call.args.path)).toEqual([
      "/m/matched.mov",
    ]);
    expect(useNotQueuedNotice.getState().notice).toEqual({
      title: "1 file not queued",
      lines: ["Could not be queued (Failed to check proxy match: 500 Internal Server Error): failing.mov"],
    });
  });
});
