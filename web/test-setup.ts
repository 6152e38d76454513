import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';

// Without vitest globals, Testing Library cannot unmount on its own.
afterEach(() => {
  cleanup();
  window.localStorage.clear();
});
