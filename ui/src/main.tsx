import { createRoot } from 'react-dom/client';
import { App } from './app/app';
import { startPage } from './bridge';
import { currentRoute } from './lib/router';
import './styles/app.css';

const { bridge } = startPage(currentRoute);
// The root says whether the engine is reachable: styles may dim a stale window, tests wait for it.
const mark = () => (document.documentElement.dataset.bridge = bridge.windowInfo.getState().connected ? 'connected' : 'offline');
mark();
bridge.windowInfo.subscribe(mark);
createRoot(document.getElementById('root')!).render(<App />);
