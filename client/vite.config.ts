import { transform } from 'lightningcss';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// The server serves the bundle under fixed names and the page asks for them
// with a version query, so a new build is never served from a stale cache.
const ASSET_VERSION = '0.0.8';

function versionedAssetLinks(): Plugin {
  return {
    name: 'kelvra-versioned-asset-links',
    enforce: 'post',
    transformIndexHtml: {
      order: 'post',
      handler: (html) =>
        html.replace(/(\/assets\/main\.(?:js|css))(?=")/g, `$1?v=${ASSET_VERSION}`),
    },
  };
}

// The bundler writes no map for the style sheet, so minify it here with a
// map back to the readable, concatenated sheet.
function cssSourceMap(): Plugin {
  return {
    name: 'kelvra-css-source-map',
    apply: 'build',
    enforce: 'post',
    generateBundle(_options, bundle) {
      const sheet = bundle['assets/main.css'];
      if (!sheet || sheet.type !== 'asset') return;
      const result = transform({
        filename: 'styles/main.css',
        code: Buffer.from(String(sheet.source)),
        minify: true,
        sourceMap: true,
      });
      sheet.source = `${result.code.toString()}\n/*# sourceMappingURL=main.css.map */\n`;
      this.emitFile({ type: 'asset', fileName: 'assets/main.css.map', source: result.map!.toString() });
    },
  };
}

// KELVRA_API_URL lets `vite preview` (and `vite` in development) forward the
// API and the live-update socket to a running kelvra.
const apiTarget = process.env.KELVRA_API_URL;
const proxy = apiTarget
  ? { '/api': { target: apiTarget, ws: true, changeOrigin: true } }
  : undefined;

export default defineConfig({
  plugins: [react(), versionedAssetLinks(), cssSourceMap()],
  base: '/',
  build: {
    outDir: process.env.KELVRA_CLIENT_OUT_DIR || 'dist',
    emptyOutDir: true,
    sourcemap: true,
    cssCodeSplit: false,
    cssMinify: false,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/main.js',
        chunkFileNames: 'assets/main-[name].js',
        assetFileNames: (info) =>
          (info.names ?? []).some((n) => n.endsWith('.css')) ? 'assets/main.css' : 'assets/[name][extname]',
      },
    },
  },
  server: { proxy },
  preview: { proxy },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
  },
});
