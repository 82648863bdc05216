import { core } from "../testing/scriptedCore";
import { beforeEach, describe, expect, it } from "vitest";
import { CommandError, type ErrorKind, invoke, onUnreachable } from "./bridge";

/** What a failed call rejects with. */
async function failure(cmd: string): Promise<unknown> {
  try {
    await invoke(cmd, { jobId: "j1" });
  } catch (error) {
    return error;
  }
  throw new Error(`${cmd} did not fail`);
}

describe("a failed command", () => {
  beforeEach(() => core.reset());

  it("reads as the core's text wherever it is written, and carries the kind and the refusing state", async () => {
    core.handlers.cancel_job = () => {
      throw new CommandError("Cannot cancel job in status Encoding", "not_allowed", "encoding");
    };
    const error = await failure("cancel_job");
    expect(error).toBeInstanceOf(CommandError);
    expect(String(error)).toBe("Cannot cancel job in status Encoding");
    expect(`${error}`).toBe("Cannot cancel job in status Encoding");
    expect((error as CommandError).kind).toBe("not_allowed");
    expect((error as CommandError).state).toBe("encoding");
  });

  it.each([
    ["a text without a kind", "Job not found: j1", "other"],
    ["a kind this page does not know", Object.assign(new Error("Refused"), { kind: "something_new" }), "other"],
    ["a kind it knows", Object.assign(new Error("Job not found: j1"), { kind: "not_found" }), "not_found"],
  ])("%s: its kind as the answer names it", async (_case, thrown, kind) => {
    core.handlers.retry_job = () => {
      throw thrown;
    };
    const error = (await failure("retry_job")) as CommandError;
    expect(error.kind).toBe(kind);
    expect(error.state).toBeNull();
  });
});

describe("a command that finds the service unreachable", () => {
  let told = 0;
  let stop: () => void;
  beforeEach(() => {
    core.reset();
    told = 0;
    stop = onUnreachable(() => (told += 1));
    return () => stop();
  });

  it.each<[ErrorKind, number]>([
    ["connect", 1],
    ["timeout", 1],
    ["connection_lost", 1],
    ["service_status", 0],
    ["auth_expired", 0],
    ["not_found", 0],
    ["other", 0],
  ])("of kind %s tells the page %i time(s)", async (kind, times) => {
    core.handlers.get_project_media = () => {
      throw new CommandError("Failed to fetch media: error sending request for url (http://127.0.0.1:9/x): ...", kind);
    };
    await failure("get_project_media");
    expect(told).toBe(times);
  });

  it("is no longer told once the page stops listening, and a call that succeeds tells nothing", async () => {
    core.handlers.get_projects = () => ({ projects: [], from_cache: false });
    await invoke("get_projects");
    expect(told).toBe(0);
    stop();
    core.handlers.get_projects = () => {
      throw new CommandError("Request failed", "connect");
    };
    await failure("get_projects");
    expect(told).toBe(0);
  });
});
