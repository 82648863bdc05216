import { describe, expect, it } from "vitest";
import {
  avatarInitial,
  counted,
  formatFileSize,
  formatSize,
  isStaffEmail,
  safeImageUrl,
  truncateFileName,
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

describe("counted", () => {
  it.each([
    [0, "0 files"],
    [1, "1 file"],
    [2, "2 files"],
  ])("%d", (count, text) => {
    expect(counted(count, "file")).toBe(text);
  });
  it("takes an irregular plural", () => {
    expect(counted(1, "proxy", "proxies")).toBe("1 proxy");
    expect(counted(3, "proxy", "proxies")).toBe("3 proxies");
  });
});
