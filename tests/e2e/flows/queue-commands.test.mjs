// The queue and job commands through the test host: the real core against
// the fake VantaClip service's demo data (demo@vantaclip.test / demo; the
// editable projects proj-demo and proj-agency; interview.mov in proj-demo).
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { WORK_GUARD_MS, findProgram, missingParts, startApp, startFakeService, unroutedCommands, until } from "../harness.mjs";

const QUEUE_COMMANDS = [
  "check_hires_proxy_match",
  "add_hires_file_to_queue",
  "start_processing",
  "pause_processing",
  "cancel_job",
  "remove_job",
  "resume_job",
  "open_media_in_browser",
  "upload_processed_jobs_with_settings",
];

async function whyNot(extra = []) {
  const parts = missingParts("vantaclip-test-host", "vantaclip-fake-service");
  if (parts) return parts;
  const unrouted = await unroutedCommands([...QUEUE_COMMANDS, ...extra]);
  return unrouted.length ? `the core does not route ${unrouted.join(", ")} yet` : null;
}
const missing = await whyNot();
const missingPipeline = missing ?? (await whyNot(["add_files_to_queue"]));

describe("queue and job commands", { skip: missing ?? false }, () => {
  let service;
  before(async () => {
    service = await startFakeService();
  });
  after(async () => {
    await service?.stop();
  });

  async function signedIn(t) {
    const app = await startApp({ endpoint: service.url });
    t.after(() => app.stop());
    await app.signIn();
    return app;
  }
  const jobOf = async (app, id) => (await app.invoke("get_all_jobs")).find((job) => job.id === id);

  it("matches a hi-res file to the project's media, queues it and guards it", async (t) => {
    const app = await signedIn(t);
    const match = await app.invoke("check_hires_proxy_match", { filename: "Interview.MXF", projectId: "proj-demo" });
    assert.deepEqual(match, {
      has_match: true,
      proxy_media_id: "3f0c2a4e-0000-4000-8000-000000000001",
      proxy_filename: "interview.mov",
      offer_create_proxy: false,
    });
    assert.deepEqual(await app.invoke("check_hires_proxy_match", { filename: "nothing.mov", projectId: "proj-demo" }), {
      has_match: false,
      proxy_media_id: null,
      proxy_filename: null,
      offer_create_proxy: true,
    });

    const file = path.join(app.home, "Interview.MXF");
    writeFileSync(file, Buffer.alloc(2048, 7));
    const job = await app.invoke("add_hires_file_to_queue", {
      path: file,
      projectId: "proj-demo",
      matchedProxyId: match.proxy_media_id,
      processWithAzure: false,
    });
    assert.equal(job.job_type, "hires");
    assert.equal(job.status, "pending");
    assert.equal(job.matched_proxy_id, match.proxy_media_id);
    assert.equal((await jobOf(app, job.id)).source_path, file);

    await assert.rejects(app.invoke("resume_job", { jobId: job.id }), /Cannot resume job in status Pending$/);
    await assert.rejects(app.invoke("cancel_job", { jobId: "nope" }), /Job not found: nope$/);
    await app.invoke("cancel_job", { jobId: job.id });
    assert.equal((await jobOf(app, job.id)).status, "cancelled");
    await app.invoke("remove_job", { jobId: job.id });
    assert.equal(await jobOf(app, job.id), undefined);

    await app.invoke("open_media_in_browser", { projectId: "proj-demo", mediaId: "a b/c" });
    const opened = await app.test("opened");
    assert.equal(opened.at(-1), `${service.url}/projects/proj-demo/media/a%20b%2Fc`);
  });

  it("sends a process-only job on to another project with its AI flag", { skip: missingPipeline ?? false }, async (t) => {
    const app = await signedIn(t);
    const source = path.join(app.home, "take.mov");
    const ffmpeg = path.join(path.dirname(findProgram("vantaclip-test-host")), "ffmpeg");
    const made = spawnSync(ffmpeg, [
      "-hide_banner", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "1",
      "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", source,
    ]);
    assert.equal(made.status, 0, String(made.stderr));

    const [job] = await app.invoke("add_files_to_queue", {
      paths: [source],
      projectId: "proj-demo",
      processingMode: "process_only",
      processWithAzure: false,
    });
    await app.invoke("start_processing");
    await until("the encode", async () => (await jobOf(app, job.id))?.status === "processed", WORK_GUARD_MS);
    // Paused, the loop that ran the encode leaves the job sent on in line.
    await app.invoke("pause_processing");

    await app.invoke("upload_processed_jobs_with_settings", {
      jobIds: [job.id],
      projectId: "proj-agency",
      processWithAzure: true,
    });
    const queued = await jobOf(app, job.id);
    assert.equal(queued.status, "pending");
    assert.equal(queued.processing_mode, "direct_upload");
    assert.equal(queued.project_id, "proj-agency");
    assert.equal(queued.process_with_azure, true);

    await app.invoke("start_processing");
    const done = await until("the upload", async () => {
      const now = await jobOf(app, job.id);
      if (now?.status === "failed") throw new Error(now.error_message);
      return now?.status === "complete" ? now : null;
    }, WORK_GUARD_MS);
    assert.ok(done.media_id);
  });
});
