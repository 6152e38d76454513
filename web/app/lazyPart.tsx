import { lazy, Suspense, type ComponentType, type JSX } from 'react';

// A part the first screen does not show, loaded as its own script the first
// time it is drawn. Nothing is drawn in its place while it loads (a chunk comes
// from the program itself, in a moment), and the boundary is its own, so the
// rest of the screen stays as it is.
export function lazyPart<P extends object>(load: () => Promise<ComponentType<P>>): ComponentType<P> {
  const Loaded = lazy(async () => ({ default: await load() }));
  return function LazyPart(props: P): JSX.Element {
    return (
      <Suspense fallback={null}>
        <Loaded {...props} />
      </Suspense>
    );
  };
}
