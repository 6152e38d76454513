import { defineConfig } from 'vitest/config';

// Browser end-to-end tests: the built page in Debian's Chromium, with a
// double of the native bridge and the local stand-in backend.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.test.ts'],
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 120_000,
  },
});
