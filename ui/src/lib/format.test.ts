import { describe, expect, it } from "vitest";
import {
  avatarInitial,
  formatFileSize,
  formatSize,
  isStaffEmail,
  prefixedOnce,
  safeImageUrl,
  truncateFileName,
  withServiceMessage,
} from "./format";

describe("sizes", () => {
  it.each([
    [0, "0 B", "0 B"],
    [1000, "1000 B", "1000 B"],
    [1023, "1023 B", "1023 B"],
    [1024, "1 KB", "1 KB"],
    [1536, "1.5 KB", "1.5 KB"],
    [1048576, "1 MB", "1 MB"],
    [1024 ** 3, "1 GB", "1 GB"],
    [1024 ** 4 * 3, "3 TB", "3 TB"],
    [1234567, "1.2 MB", "1.18 MB"],
  ])("%d bytes", (bytes, fileSize, size) => {
    expect(formatFileSize(bytes)).toBe(fileSize);
    expect(formatSize(bytes)).toBe(size);
  });
});

describe("safeImageUrl", () => {
  it.each([
    ["https://cdn.example.com/a.png", "https://cdn.example.com/a.png"],
    ["data:image/png;base64,AAAA", "data:image/png;base64,AAAA"],
    ["DATA:image/jpeg;base64,AAAA", "DATA:image/jpeg;base64,AAAA"],
    ["http://cdn.example.com/a.png", null],
    ["javascript:alert(1)", null],
    ["data:text/html,<script>alert(1)</script>", null],
    ["file:///etc/passwd", null],
    ["/assets/logo.png", null],
    ["", null],
    [null, null],
  ])("%s", (url, expected) => {
    expect(safeImageUrl(url)).toBe(expected);
  });
});

describe("small helpers", () => {
  it("treats staff addresses without regard to case and only as the whole domain", () => {
    expect(isStaffEmail("Ann@VantaClip.COM")).toBe(true);
    expect(isStaffEmail("ann@notvantaclip.com")).toBe(false);
    expect(isStaffEmail("ann@vantaclip.com.evil.org")).toBe(false);
    expect(isStaffEmail("")).toBe(false);
  });

  it("takes the avatar initial from the name, else the e-mail, else a question mark", () => {
    expect(avatarInitial("émile", "x@y.z")).toBe("É");
    expect(avatarInitial(null, "zoe@y.z")).toBe("Z");
    expect(avatarInitial(null, null)).toBe("?");
  });

  it("shortens long file names around their extension", () => {
    const name = `${"a".repeat(60)}.mov`;
    const short = truncateFileName(name, 50);
    expect(short).toBe(`${"a".repeat(43)}....mov`);
    expect(short).toHaveLength(50);
    expect(truncateFileName("short.mov", 50)).toBe("short.mov");
  });
});

describe("error texts for the user", () => {
  it.each([
    [
      'Failed to load shared media: Failed to get shared media (404): {"message":"Share link not found or expired"}',
      "Failed to load shared media: Failed to get shared media (404): Share link not found or expired",
    ],
    ['Refused (400): {"error":"Bad token"}', "Refused (400): Bad token"],
    ['Refused (500): {"detail":"x"}', 'Refused (500): {"detail":"x"}'],
    ["Failed (502): {not json", "Failed (502): {not json"],
    ["Connection refused", "Connection refused"],
  ])("%s", (text, shown) => {
    expect(withServiceMessage(text)).toBe(shown);
  });

  it("name a failure once, whether or not the core's text already does", () => {
    expect(prefixedOnce("Failed to switch account: ", "Failed to switch account: timed out")).toBe(
      "Failed to switch account: timed out",
    );
    expect(prefixedOnce("Failed to switch account: ", "Account switch failed (403): no")).toBe(
      "Failed to switch account: Account switch failed (403): no",
    );
  });
});
