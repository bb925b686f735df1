import { defineConfig } from "vitest/config";
import { svelte } from "@sveltejs/vite-plugin-svelte";

// The program embeds a fixed table of seven files, so the script and the style
// sheet keep fixed names; any further file the build emits fails the embedding.
export default defineConfig({
  plugins: [svelte()],
  clearScreen: false,
  server: { port: 1420, strictPort: true, host: "localhost" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "safari15",
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    modulePreload: false,
    rolldownOptions: {
      output: {
        entryFileNames: "assets/index-CpRCRGic.js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: (info) =>
          info.names.some((n) => n.endsWith(".css")) ? "assets/index-CHCiE9tj.css" : "assets/[name]-[hash][extname]",
      },
    },
  },
  test: {
    environment: "node",
    // The theme's tokens are read as text where a test checks that a colour is defined there.
    css: { include: [/tokens\.css/] },
    include: ["src/**/*.test.ts"],
  },
});
