import { defineConfig } from 'vitest/config';
import vue from '@vitejs/plugin-vue';
import { quasar, transformAssetUrls } from '@quasar/vite-plugin';

// Relative asset paths: the same build is served from the desktop window's own URI scheme and from the
// headless host's http://127.0.0.1:PORT/.
export default defineConfig({
  base: './',
  plugins: [vue({ template: { transformAssetUrls } }), quasar({ sassVariables: false })],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Everything ships as files: the window's Content-Security-Policy admits no inline script or data URL script.
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 1024,
    // The timing report is noise in every build log on a busy machine.
    rolldownOptions: { checks: { bundlerTimings: false } },
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts'],
    setupFiles: ['tests/setup.ts'],
  },
});
