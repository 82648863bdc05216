import { describe, expect, it } from "vitest";
import { CommandError } from "./bridge";
import { actionRefusal, readableError } from "./errorText";

describe("readableError", () => {
  it.each([
    // One prefix and the service's own message.
    [
      'Failed to get download URL: Failed to get download URL (404 Not Found): {"message":"Media not found"}',
      "",
      "Failed to get download URL: Media not found",
    ],
    [
      'Failed to load shared media: Failed to get shared media (404): {"message":"Share link not found or expired"}',
      "",
      "Failed to load shared media: Share link not found or expired",
    ],
    ['Refused (400): {"error":"Bad token"}', "", "Refused: Bad token"],
    ["Server error (500): Check API logs for details", "", "Server error: Check API logs for details"],
    // A reply that says nothing readable: the status in words.
    ['Refused (500 Internal Server Error): {"detail":"x"}', "", "Refused: the service answered 500 Internal Server Error"],
    ["Refused (502 Bad Gateway): <html><body>bad</body></html>", "", "Refused: the service answered 502 Bad Gateway"],
    ["Failed (502): {not json", "", "Failed: the service answered 502"],
    // A failed exchange: the reason in plain words, without the address.
    [
      "Download stream error: error reading response body from url (http://127.0.0.1:4000/files/a.mov): transfer closed with 12120210 bytes remaining to read",
      "",
      "Download stream error: the connection was lost before the transfer finished",
    ],
    [
      "error sending request for url (http://127.0.0.1:9/api/auth/login): Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
      "Sign in failed",
      "Sign in failed: could not reach the service",
    ],
    [
      "Upload failed: error sending request for url (https://api.example.com/x): Could not resolve host: api.example.com",
      "",
      "Upload failed: the service's address could not be found (check the internet connection)",
    ],
    [
      "error sending request for url (https://api.example.com/x): operation timed out",
      "Connection failed",
      "Connection failed: the service did not answer in time",
    ],
    [
      "Upload failed: error sending request for url (https://api.example.com/x): Recv failure: Connection reset by peer",
      "",
      "Upload failed: the connection was lost before the transfer finished",
    ],
    [
      "error sending request for url (https://api.example.com/x): something new",
      "Sign in failed",
      "Sign in failed: something new",
    ],
    // The caller's prefix once, whether or not the core's text carries it.
    ["Failed to switch account: timed out", "Failed to switch account", "Failed to switch account: timed out"],
    ["Account switch failed (403): no", "Failed to switch account", "Failed to switch account: no"],
    ["Failed to save settings: Failed to save settings: disk full", "", "Failed to save settings: disk full"],
    // Anything else as it is.
    ["Connection refused", "", "Connection refused"],
    ["Encoding failed: FFmpeg failed with exit code 3: Error opening input", "", "Encoding failed: FFmpeg failed with exit code 3: Error opening input"],
    ["File already exists on VantaClip: 'a_proxy.mp4'. Skipping to avoid duplicate.", "", "File already exists on VantaClip: 'a_proxy.mp4'. Skipping to avoid duplicate."],
  ])("%s", (text, prefix, shown) => {
    expect(readableError(text, prefix)).toBe(shown);
  });

  it("takes any thrown value", () => {
    expect(readableError(new Error("boom"), "Sign in failed")).toBe("Sign in failed: Error: boom");
  });
});

describe("actionRefusal", () => {
  it.each([
    ["Not cancelled", new CommandError("Cannot cancel job in status Encoding", "not_allowed", "encoding"), "Not cancelled: the job is encoding now"],
    ["Not resumed", new CommandError("Cannot resume job in status Pending", "not_allowed", "pending"), "Not resumed: the job is pending now"],
    [
      "Not removed",
      new CommandError("Cannot remove job while it's uploading. Cancel it first.", "not_allowed", "uploading"),
      "Not removed: the job is uploading now",
    ],
    ["Not retried", new CommandError("Job not found: 1234", "not_found"), "Not retried: the job is no longer in the queue"],
    ["Not cancelled", new CommandError("Failed to update job: disk is full", "io"), "Not cancelled: Failed to update job: disk is full"],
    // Decided by the kind, never by the words: the same texts without a kind are only worded.
    ["Not cancelled", "Cannot cancel job in status Encoding", "Not cancelled: Cannot cancel job in status Encoding"],
    ["Not retried", new CommandError("Job not found: 1234"), "Not retried: Job not found: 1234"],
  ])("%s after %s", (outcome, error, shown) => {
    expect(actionRefusal(outcome, error)).toBe(shown);
  });
});
