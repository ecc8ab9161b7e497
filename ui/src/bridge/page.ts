// This page's one bridge and store mirror, made from what /boot.js left in window.__VELKOR_BOOT__.
import { Bridge, showEachFrame, type Hello, type InvokeOptions } from './bridge';
import { isPlainObject, storeCopy } from './protocol';
import { followServedWindowEvents } from './served-window';
import { StoreMirror } from './store-mirror';
import { bridgeSocketUrl, webChannelTransport, webSocketTransport, type Transport } from './transport';

export interface Boot {
  transport: 'desktop' | 'serve';
  auth?: string;
  store: Record<string, string>;
}

declare global {
  interface Window {
    __VELKOR_BOOT__?: unknown;
  }
}

/** The boot object, checked; a page without one (or with a damaged one) still starts with an empty mirror. */
export function readBoot(scope: Window = window): Boot {
  const raw = scope.__VELKOR_BOOT__;
  const boot = isPlainObject(raw) ? raw : {};
  const inDesktop = !!(scope as unknown as { qt?: { webChannelTransport?: unknown } }).qt?.webChannelTransport;
  const transport = boot.transport === 'desktop' || boot.transport === 'serve' ? boot.transport : inDesktop ? 'desktop' : 'serve';
  const out: Boot = { transport, store: storeCopy(boot.store) ?? {} };
  if (typeof boot.auth === 'string' && boot.auth) out.auth = boot.auth;
  return out;
}

export interface Page {
  bridge: Bridge;
  mirror: StoreMirror;
}

let current: Page | null = null;

/**
 * Connects this page to the engine; `route` is asked afresh on every (re)connection. In serve mode a tab the
 * engine asked to open names its label in its address (`?label=`), and says it in every hello.
 */
export function startPage(route: () => string, scope: Window = window): Page {
  if (current) return current;
  const boot = readBoot(scope);
  let transport: Transport;
  let hello: () => Hello = () => ({ route: route() });
  if (boot.transport === 'desktop') {
    transport = webChannelTransport(scope);
  } else {
    const query = new URL(scope.location.href).searchParams;
    const auth = boot.auth ?? query.get('auth') ?? undefined;
    const label = query.get('label');
    if (label) hello = () => ({ route: route(), label });
    transport = webSocketTransport(bridgeSocketUrl(scope.location.href, auth));
  }
  const bridge = new Bridge(transport, hello, showEachFrame(scope));
  if (boot.transport === 'serve') followServedWindowEvents(bridge, scope);
  const page = { bridge, mirror: new StoreMirror(bridge, boot.store) };
  current = page;
  bridge.start();
  return page;
}

/** Makes `page` this page's bridge (tests install a fake engine's page here); null forgets it. */
export function installPage(page: Page | null): void {
  current = page;
}

export function currentPage(): Page {
  if (!current) throw new Error('[bridge] no bridge yet: startPage() runs first (tests: installPage())');
  return current;
}

export function invoke<T = unknown>(command: string, args?: Record<string, unknown>, options?: InvokeOptions): Promise<T> {
  return currentPage().bridge.invoke<T>(command, args, options);
}

export function on(name: string, handler: (payload: unknown) => void): () => void {
  return currentPage().bridge.on(name, handler);
}

export function storeMirror(): StoreMirror {
  return currentPage().mirror;
}
