// In serve mode a browser tab is a window: the engine cannot move or open tabs, so it asks the pages.
import type { Bridge } from './bridge';
import { isPlainObject } from './protocol';

/** The address of a new tab for `route` that will introduce itself with `label`. */
export function tabUrl(route: string, label: string, origin: string): string | null {
  if (typeof route !== 'string' || !route.startsWith('/') || route.startsWith('//')) return null;
  const url = new URL(route, origin);
  if (url.origin !== origin) return null;
  url.searchParams.set('label', label);
  return url.pathname + url.search;
}

/** Follows `window:open` (in the main tab) and `window:request` (focus, close, title) for this tab. */
export function followServedWindowEvents(bridge: Bridge, scope: Window = window): void {
  bridge.on('window:open', (payload) => {
    if (!isPlainObject(payload) || typeof payload.label !== 'string' || typeof payload.route !== 'string') return;
    const url = tabUrl(payload.route, payload.label, scope.location.origin);
    if (url === null) console.warn('[bridge] refused to open a tab outside this origin:', payload.route);
    else scope.open(url, '_blank');
  });
  bridge.on('window:request', (payload) => {
    if (!isPlainObject(payload)) return;
    if (payload.op === 'focus') scope.focus();
    else if (payload.op === 'close') scope.close();
    else if (payload.op === 'title' && typeof payload.title === 'string') scope.document.title = payload.title;
  });
}
