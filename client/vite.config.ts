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

interface ModuleInfoLike {
  importers: readonly string[];
}

// The page's start module (src/main.tsx), the one module main.js keeps.
const START_MODULE = /[\\/]src[\\/]main\.tsx$/;

// Whether the page's start module imports the module, directly or through
// others, with static imports only.
function isStartupModule(id: string, getModuleInfo: (id: string) => ModuleInfoLike | null): boolean {
  const seen = new Set<string>();
  const reached = (current: string): boolean => {
    if (seen.has(current)) return false;
    seen.add(current);
    const info = getModuleInfo(current);
    if (!info) return false;
    return info.importers.some((importer) => START_MODULE.test(importer) || reached(importer));
  };
  return !START_MODULE.test(id) && reached(id);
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
        // The page loads the entry as main.js?v=<version>: a view loaded later
        // that imported "./main.js" would run a second copy of it (another
        // URL, another module). So the entry keeps only its own module, and
        // what the first screen needs goes to a chunk that both import.
        manualChunks: (id, { getModuleInfo }) => (isStartupModule(id, getModuleInfo) ? 'app' : null),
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
