import './immediate';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '../feedback/shell';
import { App } from './App';
import { followFocusWithCaret, trackPointerFocus } from './focus';
import { preloadParts } from './lazyPart';
import '../dashboard';
import './styles.css';

trackPointerFocus();
followFocusWithCaret();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);

// The other parts' scripts come once the first screen is up and the page is
// idle (a timer where the engine has no idle callback).
const whenIdle = window.requestIdleCallback ?? ((fn: () => void) => window.setTimeout(fn, 500));
whenIdle(() => preloadParts());
