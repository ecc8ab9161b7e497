import {
  bridgeSocketUrl,
  kFirstRetryMs,
  kMaxRetryMs,
  webChannelTransport,
  webSocketTransport,
  type SocketLike,
} from './transport';

class FakeSocket implements SocketLike {
  readyState = 0;
  onopen: SocketLike['onopen'] = null;
  onmessage: SocketLike['onmessage'] = null;
  onclose: SocketLike['onclose'] = null;
  sent: string[] = [];
  constructor(readonly url: string) {}
  send(text: string) {
    this.sent.push(text);
  }
  close() {}
  opens() {
    this.onopen?.(new Event('open'));
  }
  says(data: unknown) {
    this.onmessage?.({ data } as MessageEvent);
  }
  drops() {
    this.onclose?.({} as CloseEvent);
  }
}

describe('webSocketTransport', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function setup() {
    const sockets: FakeSocket[] = [];
    const log: string[] = [];
    const transport = webSocketTransport('ws://127.0.0.1:9/bridge?auth=t', (url) => {
      const s = new FakeSocket(url);
      sockets.push(s);
      return s;
    });
    transport.start({ open: () => log.push('open'), message: (t) => log.push(`message ${t}`), close: () => log.push('close') });
    return { transport, sockets, log };
  }

  it('carries texts both ways on an open socket', () => {
    const { transport, sockets, log } = setup();
    sockets[0].opens();
    sockets[0].says('{"t":"event"}');
    sockets[0].says(new ArrayBuffer(2));
    transport.send('{"t":"hello"}');
    expect(log).toEqual(['open', 'message {"t":"event"}']);
    expect(sockets[0].sent).toEqual(['{"t":"hello"}']);
    expect(sockets[0].url).toBe('ws://127.0.0.1:9/bridge?auth=t');
  });

  it('reopens a lost socket with a doubling delay capped at 5 s, from 250 ms again after a success', () => {
    const { sockets, log } = setup();
    const nextDelay = () => {
      const before = sockets.length;
      sockets[before - 1].drops();
      let waited = 0;
      while (sockets.length === before && waited <= kMaxRetryMs) {
        vi.advanceTimersByTime(1);
        waited += 1;
      }
      return waited;
    };
    const delays = Array.from({ length: 7 }, nextDelay);
    expect(delays).toEqual([250, 500, 1000, 2000, 4000, 5000, 5000]);
    expect(log).toEqual([]); // never opened: no close reported either
    sockets[sockets.length - 1].opens();
    expect(nextDelay()).toBe(kFirstRetryMs);
    expect(log).toEqual(['open', 'close']);
  });
});

describe('webChannelTransport', () => {
  it('calls the shell object with each text and hands its signal to the page', () => {
    const calls: string[] = [];
    let signal: ((text: string) => void) | null = null;
    const scope = {
      qt: { webChannelTransport: {} },
      QWebChannel: class {
        constructor(_t: unknown, ready: (c: unknown) => void) {
          ready({ objects: { bridge: { call: (t: string) => calls.push(t), message: { connect: (h: (t: string) => void) => (signal = h) } } } });
        }
      },
    } as unknown as Window;
    const log: string[] = [];
    const transport = webChannelTransport(scope);
    transport.start({ open: () => log.push('open'), message: (t) => log.push(t), close: () => log.push('close') });
    transport.send('{"t":"hello"}');
    signal!('{"t":"welcome"}');
    expect(calls).toEqual(['{"t":"hello"}']);
    expect(log).toEqual(['open', '{"t":"welcome"}']);
  });

  it('stays offline and says why without the shell channel', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const open = vi.fn();
    webChannelTransport({} as Window).start({ open, message() {}, close() {} });
    expect(open).not.toHaveBeenCalled();
    expect(error.mock.calls[0][0]).toMatch(/qwebchannel/);
    error.mockRestore();
  });
});

describe('bridgeSocketUrl', () => {
  it.each([
    ['http://127.0.0.1:4711/?auth=x', 'tok', 'ws://127.0.0.1:4711/bridge?auth=tok'],
    ['http://127.0.0.1:4711/ladder?token=1', undefined, 'ws://127.0.0.1:4711/bridge'],
    ['https://127.0.0.1/settings', 'a+b/=', 'wss://127.0.0.1/bridge?auth=a%2Bb%2F%3D'],
  ])('%s with token %s → %s', (page, auth, url) => {
    expect(bridgeSocketUrl(page, auth)).toBe(url);
  });
});
