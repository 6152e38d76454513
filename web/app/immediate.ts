// React's scheduler hands work back to the browser through a MessageChannel
// unless the page has a setImmediate. In WebKit every MessageChannel message
// travels through the network process, so each re-render (one every 5 s for
// the live bars, window shown or not) woke two more processes. A message to
// this window stays in the web process. Imported before React.
type Task = () => void;

export function installImmediate(target: Window & typeof globalThis): void {
  if (typeof target.setImmediate === 'function') return;
  const tasks: Task[] = [];
  const token = 'pemo:immediate';
  target.addEventListener('message', (event) => {
    if (event.source !== target || event.data !== token) return;
    event.stopImmediatePropagation();
    tasks.shift()?.();
  });
  target.setImmediate = ((task: Task) => {
    tasks.push(task);
    target.postMessage(token, '*');
  }) as typeof target.setImmediate;
}

declare global {
  interface Window {
    setImmediate?: (task: Task) => void;
  }
}

if (typeof window !== 'undefined') installImmediate(window);
