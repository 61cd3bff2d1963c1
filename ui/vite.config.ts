import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

const xtermCss = fileURLToPath(new URL('./node_modules/@xterm/xterm/css/xterm.css', import.meta.url));

// The program embeds exactly four files: index.html, style.css (from public/), xterm.css and
// one script module main.js.
export default defineConfig({
  base: './',
  publicDir: 'public',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: false,
    cssCodeSplit: false,
    rollupOptions: {
      input: 'src/main.ts',
      output: {
        format: 'es',
        entryFileNames: 'main.js',
        assetFileNames: '[name][extname]',
      },
    },
  },
  plugins: [
    {
      name: 'xterm-css',
      generateBundle() {
        this.emitFile({ type: 'asset', fileName: 'xterm.css', source: readFileSync(xtermCss, 'utf8') });
      },
    },
  ],
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
  },
});
