import { setBridge, type Bridge, type Unlisten } from './bridge';

// A stand-in for the native side in page tests: commands answer from a
// table of handlers (a thrown value becomes the rejection), every call is
// recorded, and events are sent with emit().
export type CommandHandler = (args: Record<string, unknown>) => unknown;

export interface BridgeDouble extends Bridge {
  calls: Array<{ cmd: string; args: Record<string, unknown> }>;
  handlers: Record<string, CommandHandler>;
  callsOf(cmd: string): Array<Record<string, unknown>>;
  emit(event: string, payload?: unknown): void;
  listenerCount(event: string): number;
}

export function installBridgeDouble(handlers: Record<string, CommandHandler> = {}): BridgeDouble {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const double: BridgeDouble = {
    calls: [],
    handlers: {
      'plugin:app|version': () => '1.11.7',
      'plugin:updater|check': () => null,
      'plugin:accessibility|announce': () => null,
      ...handlers,
    },
    async invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
      double.calls.push({ cmd, args });
      const handler = double.handlers[cmd];
      if (!handler) throw `Command ${cmd} not found`;
      return (await handler(args)) as T;
    },
    async listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      const h = handler as (payload: unknown) => void;
      set.add(h);
      return () => {
        set.delete(h);
      };
    },
    appVersion() {
      return double.invoke<string>('plugin:app|version');
    },
    callsOf(cmd) {
      return double.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    },
    emit(event, payload) {
      for (const h of Array.from(listeners.get(event) ?? [])) h(payload);
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
  };
  setBridge(double);
  return double;
}
