import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '../feedback/shell';
import { App } from './App';
import '../dashboard';
import './styles.css';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
