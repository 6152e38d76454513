// Local storage that never throws: the page's memory of prompts and answers
// is a convenience, so a full or blocked store must not break a screen.

// The stored text, or null when absent or unreadable.
export function readItem(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

// True when the value was stored.
export function writeItem(key: string, value: string): boolean {
  try {
    window.localStorage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeItem(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // Nothing to undo: a value that cannot be removed is read again next time.
  }
}

// The stored JSON value, or undefined when absent, unreadable or not JSON.
export function readJson(key: string): unknown {
  const text = readItem(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}
