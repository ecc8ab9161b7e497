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
      // Radix marks its modules "use client" for server rendering; a single client bundle has no use for it.
      onwarn(warning, warn) {
        if (warning.code === 'MODULE_LEVEL_DIRECTIVE' && /"use client"/.test(warning.message)) return;
        warn(warning);
      },
      output: {
        entryFileNames: 'assets/[name].js',
        chunkFileNames: 'assets/[name].js',
        assetFileNames: 'assets/[name][extname]',
      },
    },
  },
  // Tests read the engine's sources (one level up) to check the catalogue keys it publishes.
  server: process.env.VITEST ? { fs: { allow: ['..'] } } : undefined,
  test: {
    environment: 'jsdom',
    globals: true,
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    // The skin test reads this style sheet's factory values.
    css: { include: [/skin-vars\.css/] },
  },
});
