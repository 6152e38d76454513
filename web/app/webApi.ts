import type { KeyValueStorage, RequestFn } from './auth';

// The web view's own request function and storage, looked up at call time.
export const webRequest: RequestFn = (input, init) => fetch(input, init);

export const webStorage: KeyValueStorage = {
  getItem: (key) => window.localStorage.getItem(key),
  setItem: (key, value) => window.localStorage.setItem(key, value),
};
