// The page's one way to the native side. Every component goes through this
// module, so tests can swap in a double with setBridge().
//
// Wire protocol (WebKitGTK): window.webkit.messageHandlers.pemo.postMessage
// ({cmd, args}) returns a Promise that resolves with the JSON reply or rejects
// with the error text. The native side emits events by calling
// window.__pemoEmit(name, payload).

export type Unlisten = () => void;

export interface Bridge {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten>;
  appVersion(): Promise<string>;
}

type Handler = (payload: unknown) => void;
const listeners = new Map<string, Set<Handler>>();

declare global {
  interface Window {
    __pemoEmit?: (event: string, payload: unknown) => void;
    webkit?: { messageHandlers?: { pemo?: { postMessage(msg: unknown): Promise<unknown> } } };
  }
}

if (typeof window !== 'undefined') {
  window.__pemoEmit = (event, payload) => {
    for (const h of Array.from(listeners.get(event) ?? [])) {
      try {
        h(payload);
      } catch (e) {
        console.error('pemo: listener failed', e);
      }
    }
  };
}

function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

export const nativeBridge: Bridge = {
  async invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    const handler = window.webkit?.messageHandlers?.pemo;
    if (!handler) throw 'bridge non disponibile';
    try {
      return (await handler.postMessage({ cmd, args })) as T;
    } catch (e) {
      throw errorText(e);
    }
  },
  async listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
    const set = listeners.get(event) ?? new Set<Handler>();
    listeners.set(event, set);
    const h = handler as Handler;
    set.add(h);
    return () => {
      set.delete(h);
    };
  },
  appVersion(): Promise<string> {
    return nativeBridge.invoke<string>('plugin:app|version');
  },
};

let current: Bridge = nativeBridge;

export function bridge(): Bridge {
  return current;
}

// Tests replace the native side with a double.
export function setBridge(b: Bridge): void {
  current = b;
}

export const invoke = <T = unknown>(cmd: string, args?: Record<string, unknown>) =>
  current.invoke<T>(cmd, args);
export const listen = <T = unknown>(event: string, handler: (payload: T) => void) =>
  current.listen<T>(event, handler);
