import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

export default defineConfig({
  plugins: [react(), tailwindcss()],
  // The window serves the page from its own origin; paths stay absolute.
  base: "/",
  clearScreen: false,
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Keep images as files: the embedded table serves them under /assets/.
    assetsInlineLimit: 0,
    target: "es2022",
    sourcemap: false,
  },
  server: { port: 1420, strictPort: true },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    // Guards against a hang, not speed checks: a crowded machine takes
    // seconds to compile and load a test file's modules.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});
