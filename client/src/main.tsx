import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
// The style sheets are bundled in import order: the badges before every
// view's sheet, the base sheet after them, so that its rules win a tie.
import './styles/badges.css';
import './app/viewSheets';
import { App } from './app/App';
import { startEarlyTraceLoad } from './telemetry/loadTelemetry';
import './styles/base.css';

startEarlyTraceLoad();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
