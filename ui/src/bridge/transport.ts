// The two ways a page reaches the engine. Both carry the same JSON texts; neither reads them.

export interface TransportHandlers {
  open(): void;
  message(text: string): void;
  /** The connection is gone; the transport reconnects by itself where it can and calls `open` again. */
  close(): void;
}

export interface Transport {
  start(handlers: TransportHandlers): void;
  /** Only between `open` and `close`. */
  send(text: string): void;
}

interface ChannelObject {
  call(text: string): void;
  message: { connect(handler: (text: string) => void): void };
}

type QWebChannelCtor = new (
  transport: unknown,
  ready: (channel: { objects: Record<string, ChannelObject | undefined> }) => void,
) => unknown;

/** Desktop: the shell's `bridge` object over Qt WebChannel; it lives as long as the page. */
export function webChannelTransport(scope: Window = window): Transport {
  let object: ChannelObject | null = null;
  return {
    start(handlers) {
      const host = scope as unknown as { QWebChannel?: QWebChannelCtor; qt?: { webChannelTransport?: unknown } };
      if (!host.QWebChannel || !host.qt?.webChannelTransport) {
        // The page still draws; it stays offline, and the console says why.
        console.error('[bridge] the desktop transport needs qwebchannel.js and qt.webChannelTransport');
        return;
      }
      new host.QWebChannel(host.qt.webChannelTransport, (channel) => {
        const found = channel.objects.bridge;
        if (!found) {
          console.error('[bridge] the shell published no "bridge" object');
          return;
        }
        object = found;
        found.message.connect((text) => handlers.message(text));
        handlers.open();
      });
    },
    send(text) {
      object?.call(text);
    },
  };
}

export interface SocketLike {
  readyState: number;
  onopen: ((ev: Event) => unknown) | null;
  onmessage: ((ev: MessageEvent) => unknown) | null;
  onclose: ((ev: CloseEvent) => unknown) | null;
  send(text: string): void;
  close(): void;
}

export const kFirstRetryMs = 250;
export const kMaxRetryMs = 5000;

/**
 * Serve: a WebSocket to `/bridge` on the page's own origin. A lost socket is reopened after 250 ms, doubling
 * up to 5 s between tries, and back to 250 ms once a socket has opened.
 */
export function webSocketTransport(
  url: string,
  makeSocket: (url: string) => SocketLike = (u) => new WebSocket(u),
): Transport {
  let socket: SocketLike | null = null;
  let delay = kFirstRetryMs;
  return {
    start(handlers) {
      const connect = () => {
        const ws = makeSocket(url);
        socket = ws;
        let opened = false;
        ws.onopen = () => {
          opened = true;
          delay = kFirstRetryMs;
          handlers.open();
        };
        ws.onmessage = (ev) => {
          if (typeof ev.data === 'string') handlers.message(ev.data);
        };
        ws.onclose = () => {
          if (socket !== ws) return;
          socket = null;
          if (opened) handlers.close();
          setTimeout(connect, delay);
          delay = Math.min(delay * 2, kMaxRetryMs);
        };
      };
      connect();
    },
    send(text) {
      socket?.send(text);
    },
  };
}

/** The bridge socket's address for a page served at `pageUrl`. */
export function bridgeSocketUrl(pageUrl: string, auth: string | undefined): string {
  const url = new URL('/bridge', pageUrl);
  url.protocol = url.protocol === 'https:' ? 'wss:' : 'ws:';
  if (auth) url.searchParams.set('auth', auth);
  return url.toString();
}
