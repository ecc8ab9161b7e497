/// <reference types="vitest" />
import { defineConfig } from 'vite';

// Pages run in the Chromium inside Qt WebEngine 6.4 (Chromium 102): build for it, not for today's browsers.
// File names are fixed (no hashes) so the desktop binary can embed a known list of assets.
export default defineConfig({
  base: './',
  esbuild: { jsx: 'automatic' },
  build: {
    target: 'chrome102',
    outDir: process.env.VELKOR_UI_OUT ?? 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        entryFileNames: 'assets/[name].js',
        chunkFileNames: 'assets/[name].js',
        assetFileNames: 'assets/[name][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    globals: true,
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
  },
});
