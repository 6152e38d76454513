import { act } from '@testing-library/react';
import { vi } from 'vitest';

// Lets a part that loads its own script arrive and draw. Loading a module is
// real I/O, which neither flushing promises nor fake timers wait for.
export const loadLazyParts = () =>
  act(async () => {
    await vi.dynamicImportSettled();
  });
