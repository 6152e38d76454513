import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

// The built-in backend URL and anonymous key come from the same build
// settings file as the native side; the environment may override them.
const settings = JSON.parse(
  readFileSync(fileURLToPath(new URL('../build-settings.json', import.meta.url)), 'utf8'),
);
const backendUrl = process.env.PEMO_BACKEND_URL || settings.backend_url;
const anonKey = process.env.PEMO_BACKEND_ANON_KEY || settings.backend_anon_key;

export default defineConfig({
  root: fileURLToPath(new URL('.', import.meta.url)),
  base: '/',
  plugins: [react()],
  define: {
    __PEMO_DEFAULT_BACKEND_URL__: JSON.stringify(backendUrl),
    __PEMO_DEFAULT_ANON_KEY__: JSON.stringify(anonKey),
  },
  build: {
    outDir: process.env.PEMO_OUT_DIR || 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    sourcemap: false,
  },
});
