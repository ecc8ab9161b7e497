import { createRoot } from 'react-dom/client';
import { App } from './app/app';
import { startPage } from './bridge';
import { currentRoute } from './lib/router';

startPage(currentRoute);
createRoot(document.getElementById('root')!).render(<App />);
