import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '../feedback/shell';
import { App } from './App';
import { trackPointerFocus } from './focus';
import '../dashboard';
import './styles.css';

trackPointerFocus();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
