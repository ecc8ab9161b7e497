import { createRoot } from 'react-dom/client';
import { App } from './app/app';
import { startPage } from './bridge';
import { currentRoute } from './lib/router';
import { applyThemeMarks, useTheme } from './lib/theme/theme';
import './styles/app.css';

const { bridge } = startPage(currentRoute);
// The root says whether the engine is reachable: styles may dim a stale window, tests wait for it.
const mark = () => (document.documentElement.dataset.bridge = bridge.windowInfo.getState().connected ? 'connected' : 'offline');
mark();
bridge.windowInfo.subscribe(mark);
// The pre-paint script set these marks already; setting them from the state too keeps the two in agreement.
applyThemeMarks(useTheme.getState().mode);
createRoot(document.getElementById('root')!).render(<App />);
