// The window's route, read from its address and kept in step with its history.
import { useSyncExternalStore } from 'react';

export const kRoutes = ['/', '/markets', '/settings', '/ladder'] as const;
export type Route = (typeof kRoutes)[number];

/** The route a path shows: the desktop's entry "/index.html" is "/"; null for any other unknown path. */
export function routeOf(pathname: string): Route | null {
  const path = pathname === '/' ? '/' : pathname.replace(/\/+$/, '');
  if (path === '/index.html') return '/';
  return (kRoutes as readonly string[]).includes(path) ? (path as Route) : null;
}

const listeners = new Set<() => void>();
let snapshot: { href: string; path: string; search: string } | null = null;

function current() {
  const { href, pathname, search } = window.location;
  if (!snapshot || snapshot.href !== href) snapshot = { href, path: pathname, search };
  return snapshot;
}

function subscribe(listener: () => void): () => void {
  if (listeners.size === 0) window.addEventListener('popstate', notify);
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
    if (listeners.size === 0) window.removeEventListener('popstate', notify);
  };
}

function notify(): void {
  for (const listener of [...listeners]) listener();
}

/**
 * Goes to `to` (a path with an optional query) inside this window, without loading the document again where the
 * page may change its address; a page of the desktop scheme (a local origin, whose history may change only query
 * and fragment) loads the address instead.
 */
export function navigate(to: string, options: { replace?: boolean } = {}, scope: Window = window): void {
  try {
    if (options.replace) scope.history.replaceState(null, '', to);
    else scope.history.pushState(null, '', to);
  } catch (e) {
    if (!(e instanceof DOMException) || e.name !== 'SecurityError') throw e;
    if (options.replace) scope.location.replace(to);
    else scope.location.assign(to);
    return;
  }
  notify();
}

/** The route of this window's address (null for an unknown path) and its query parameters. */
export function useRoute(): { route: Route | null; params: URLSearchParams } {
  const { path, search } = useSyncExternalStore(subscribe, current);
  return { route: routeOf(path), params: new URLSearchParams(search) };
}

/** The route of the address right now, for code outside views (the bridge's hello). */
export function currentRoute(): Route {
  return routeOf(window.location.pathname) ?? '/';
}
