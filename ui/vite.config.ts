// Build of the control panel: one script, one style sheet and the logo under stable names, so the
// program can embed the output without learning hashed file names.
import { readFileSync } from "node:fs";
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The page's built-in default view must name the same backend endpoint as the program's own
// default. Take it from the environment, else from the program's build settings file, so there is
// one source of truth.
function defaultBackendUrl(): string {
  const fromEnv = process.env.TEKURA_DEFAULT_BACKEND_URL;
  if (fromEnv !== undefined) return fromEnv;
  try {
    const text = readFileSync(new URL("../cmake/build_settings.cmake", import.meta.url), "utf8");
    const m = /set\(TEKURA_DEFAULT_BACKEND_URL\s+"([^"]*)"/.exec(text);
    return m ? m[1] : "";
  } catch {
    return "";
  }
}

export default defineConfig({
  plugins: [react(), tailwindcss()],
  base: "/",
  define: {
    __TEKURA_DEFAULT_BACKEND_URL__: JSON.stringify(defaultBackendUrl()),
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: false,
    cssCodeSplit: false,
    rollupOptions: {
      output: {
        entryFileNames: "assets/index.js",
        chunkFileNames: "assets/[name].js",
        assetFileNames: (info) =>
          (info.names ?? []).some((n) => n.endsWith(".css")) ? "assets/index.css" : "assets/[name][extname]",
      },
    },
  },
  test: {
    include: ["src/**/*.test.ts"],
    environment: "node",
  },
});
