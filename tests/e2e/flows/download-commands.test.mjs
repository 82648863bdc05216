// The download commands through the test host's bridge transport, against
// the real core and the fake VantaClip service: project media and a share
// link are listed, queued, started and answered on "download:check-queue"
// the way the page does it, and the files arrive byte for byte. (The page's
// own downloads view has its browser flow; this one needs no browser.)
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { missingParts, recordEvents, startApp, startFakeService, unroutedCommands, until } from "../harness.mjs";

const DOWNLOAD_COMMANDS = ["get_project_media", "resolve_share_link", "queue_downloads", "queue_shared_downloads", "start_downloads", "get_download_jobs"];

async function whyNot() {
  const parts = missingParts("vantaclip-test-host", "vantaclip-fake-service");
  if (parts) return parts;
  const unrouted = await unroutedCommands(DOWNLOAD_COMMANDS);
  return unrouted.length ? `the core does not route ${unrouted.join(", ")} yet` : null;
}
const missing = await whyNot();

/** The fake service's demo clip: 256 KiB of (i * 31 + 7) mod 256. */
function demoClip(length) {
  const bytes = Buffer.alloc(length);
  for (let i = 0; i < length; i++) bytes[i] = (i * 31 + 7) % 256;
  return bytes;
}

/**
 * Starts downloads and answers each check-queue like the page until every job
 * has ended and the stream holds the check-queue of each of the `count` jobs
 * of this run (the events may reach the stream after the rows are stored).
 */
async function runQueue(app, stream, count) {
  await app.invoke("start_downloads");
  let answered = 0;
  return until("every download to end", async () => {
    const checks = stream.events.filter((e) => e.name === "download:check-queue").length;
    for (; answered < checks; answered++) await app.invoke("start_downloads");
    const jobs = await app.invoke("get_download_jobs");
    return checks >= count && jobs.every((job) => job.status === "completed" || job.status === "failed") && jobs;
  });
}

describe("download commands through the bridge", { skip: missing ?? false }, () => {
  let service;
  let app;
  let folder;
  before(async () => {
    service = await startFakeService();
    app = await startApp({ endpoint: service.url });
    folder = mkdtempSync(path.join(tmpdir(), "vantaclip-downloads-"));
  });
  after(async () => {
    await app?.stop();
    await service?.stop();
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  it("lists project media, downloads it and reports each end", async () => {
    await assert.rejects(app.invoke("get_project_media", { projectId: "proj-demo" }), /Not signed in/);
    const auth = await app.signIn();
    assert.equal(auth.success, true);

    const media = await app.invoke("get_project_media", { projectId: "proj-demo" });
    assert.deepEqual(
      media.map((m) => [m.filename, m.file_size, m.has_proxy, m.has_original]),
      [
        ["interview.mov", 256 * 1024, true, true],
        ["b-roll.mp4", 128 * 1024, false, true],
      ],
    );
    assert.equal(media[1].created_at, "2024-06-12T06:30:00Z");

    const stream = await recordEvents(app);
    const jobs = await app.invoke("queue_downloads", {
      items: media.map((m) => ({ media_id: m.id, filename: m.filename })),
      projectId: "proj-demo",
      destination: folder,
      downloadType: "original",
    });
    assert.equal(jobs.length, 2);
    assert.deepEqual(
      jobs.map((j) => [j.status, j.destination_path]),
      [
        ["pending", path.join(folder, "interview.mov")],
        ["pending", path.join(folder, "b-roll.mp4")],
      ],
    );

    const ended = await runQueue(app, stream, jobs.length);
    stream.close();
    assert.deepEqual(
      ended.map((j) => j.status),
      ["completed", "completed"],
    );
    assert.ok(readFileSync(path.join(folder, "interview.mov")).equals(demoClip(256 * 1024)));
    assert.ok(readFileSync(path.join(folder, "b-roll.mp4")).equals(demoClip(128 * 1024)));

    const names = stream.events.map((e) => e.name);
    assert.equal(names.filter((n) => n === "download:check-queue").length, 2);
    for (const job of jobs) {
      const mine = stream.events.filter((e) => e.payload?.id === job.id).map((e) => `${e.name}:${e.payload.status}`);
      assert.equal(mine[0], "download:status:downloading");
      assert.equal(mine.at(-1), "download:status:completed");
    }
    assert.equal(names.at(-1), "download:check-queue");
  });

  it("resolves a share link and downloads its proxy without a sign-in", async () => {
    await app.invoke("sign_out");
    const items = await app.invoke("resolve_share_link", { linkOrToken: `${service.url}/share?token=demo-share&ref=mail` });
    assert.deepEqual(
      items.map((i) => i.filename),
      ["interview.mov", "b-roll.mp4"],
    );
    const stream = await recordEvents(app);
    const sub = path.join(folder, "shared");
    await assert.rejects(
      app.invoke("queue_shared_downloads", { items: [{ filename: "interview.mov" }], shareToken: "demo-share", destination: sub, downloadType: "proxy" }),
      /Destination directory does not exist: /,
    );
    const jobs = await app.invoke("queue_shared_downloads", {
      items: [{ filename: "interview.mov" }],
      shareToken: "demo-share",
      destination: folder,
      downloadType: "proxy",
    });
    assert.equal(jobs[0].share_token, "demo-share");
    assert.equal(jobs[0].media_id, "");
    await runQueue(app, stream, jobs.length);
    stream.close();
    const job = (await app.invoke("get_download_jobs")).find((j) => j.id === jobs[0].id);
    assert.equal(job.status, "completed");
    assert.equal(job.total_bytes, 64 * 1024);
    // The proxy was asked for. The original downloaded before still holds its
    // name, so the proxy is saved under a proxy name beside it.
    assert.equal(job.destination_path, path.join(folder, "interview_proxy.mov"));
    assert.ok(readFileSync(path.join(folder, "interview_proxy.mov")).equals(demoClip(64 * 1024)));
    assert.ok(readFileSync(path.join(folder, "interview.mov")).equals(demoClip(256 * 1024)));

    await app.invoke("clear_completed_downloads");
    assert.deepEqual(await app.invoke("get_download_jobs"), []);
  });
});
