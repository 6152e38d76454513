// The page's one way to the native side. Every component goes through this
// module, so tests can swap in a double with setBridge().
//
// Wire protocol (WebKitGTK): window.webkit.messageHandlers.pemo.postMessage
// ({cmd, args}) returns a Promise that resolves with the reply's JSON text or
// rejects with the error text. The reply travels as text because WebKit's
// transport of a reply object does not keep its members' order. The native side emits events by calling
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

// The text of a failure: the bridge rejects with the native side's error text.
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

export const nativeBridge: Bridge = {
  async invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    const handler = window.webkit?.messageHandlers?.pemo;
    if (!handler) throw 'bridge non disponibile';
    let reply: unknown;
    try {
      reply = await handler.postMessage({ cmd, args });
    } catch (e) {
      throw errorText(e);
    }
    return JSON.parse(reply as string) as T;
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

// Subscribes for as long as the caller wants; an unsubscribe that comes
// before the subscription has settled still takes effect once it does.
export function subscribe<T = unknown>(event: string, handler: (payload: T) => void): Unlisten {
  let stopped = false;
  let unlisten: Unlisten | undefined;
  current
    .listen<T>(event, handler)
    .then((u) => {
      if (stopped) u();
      else unlisten = u;
    })
    .catch((e) => console.error(`pemo: ascolto di "${event}" fallito`, e));
  return () => {
    stopped = true;
    unlisten?.();
  };
}

// Platform facilities, reached through the same invoke with the platform's
// command names.

// What the updater's check offers: at least the version, plus the handle the
// native updater needs to download and install that very update.
export interface UpdateRecord {
  version: string;
  rid?: number;
  [member: string]: unknown;
}

// Resolves with the offered update, or null when there is none.
export async function checkUpdate(): Promise<UpdateRecord | null> {
  const reply = await current.invoke<UpdateRecord | null>('plugin:updater|check');
  if (!reply || typeof reply !== 'object' || typeof reply.version !== 'string') return null;
  return reply;
}

export async function downloadAndInstall(update: UpdateRecord): Promise<void> {
  await current.invoke('plugin:updater|download_and_install', update.rid === undefined ? {} : { rid: update.rid });
}

export async function restartApp(): Promise<void> {
  await current.invoke('plugin:process|restart');
}

export async function isPermissionGranted(): Promise<boolean> {
  return (await current.invoke<boolean | null>('plugin:notification|is_permission_granted')) === true;
}

// Answers "granted", "denied" or "default".
export async function requestPermission(): Promise<string> {
  return String(await current.invoke<string>('plugin:notification|request_permission'));
}

export async function notify(title: string, body: string): Promise<void> {
  await current.invoke('plugin:notification|notify', { options: { title, body } });
}

// Has the window's screen reader say `message` once, without moving the
// focus: a page's live region alone is not read out by every screen reader
// on WebKitGTK.
export async function announce(message: string): Promise<void> {
  await current.invoke('plugin:accessibility|announce', { message });
}
