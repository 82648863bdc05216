import { describe, expect, it } from "vitest";
import type { Job, JobStatus } from "../lib/types";
import { filterChips } from "./ProcessingQueueView";

const jobs = (...statuses: JobStatus[]) => statuses.map((status, i) => ({ id: `j${i}`, status }) as Job);

describe("status filter chips", () => {
  it("list All first, then each status present in the fixed order, with counts", () => {
    expect(filterChips(jobs("failed", "pending", "uploading", "failed", "processed")).map((chip) => chip.label)).toEqual([
      "All (5)",
      "Uploading (1)",
      "Pending (1)",
      "Processed (1)",
      "Failed (2)",
    ]);
  });

  it("are not shown for a list of one job or none", () => {
    expect(filterChips(jobs("pending"))).toEqual([]);
    expect(filterChips([])).toEqual([]);
  });
});
