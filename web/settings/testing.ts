import { act } from '@testing-library/react';

// Helpers shared by this folder's tests.

// Lets pending bridge replies and the renders they cause run.
export const settle = () => act(async () => {});

// A reply that the test settles by hand.
export function deferred<T = unknown>() {
  let resolve: (value: T) => void = () => {};
  const promise = new Promise<T>((ok) => {
    resolve = ok;
  });
  return { promise, resolve };
}

// A command handler that fails with `text`, as the native side does.
export const fail = (text: string) => () => {
  throw text;
};
