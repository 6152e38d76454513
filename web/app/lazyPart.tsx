import { lazy, Suspense, useState, type ComponentType, type JSX } from 'react';

const loaders: Array<() => Promise<unknown>> = [];

// Loads a script once, and again after a failure; remembered so that
// preloadParts() can fetch it ahead of its first drawing.
export function loadOnce<T>(load: () => Promise<T>): () => Promise<T> {
  let pending: Promise<T> | null = null;
  const once = () =>
    (pending ??= load().catch((e: unknown) => {
      pending = null;
      throw e;
    }));
  loaders.push(once);
  return once;
}

// Fetches every part's script; called when the page is idle after its first
// screen, so that a part opened later is drawn at once, as if always there.
export function preloadParts(): void {
  for (const load of loaders) void load().catch(() => {});
}

// A part the first screen does not show, loaded as its own script. Until the
// script is in, nothing is drawn in its place, within a boundary of its own so
// the rest of the screen stays as it is.
export function lazyPart<P extends object>(load: () => Promise<ComponentType<P>>): ComponentType<P> {
  let loaded: ComponentType<P> | null = null;
  const once = loadOnce(() =>
    load().then((part) => {
      loaded = part;
      return part;
    }),
  );
  const Lazy = lazy(async () => ({ default: await once() }));
  return function LazyPart(props: P): JSX.Element {
    // Chosen once per showing: switching later would remount the part.
    const [Part] = useState<ComponentType<P>>(() => loaded ?? Lazy);
    return (
      <Suspense fallback={null}>
        <Part {...props} />
      </Suspense>
    );
  };
}
