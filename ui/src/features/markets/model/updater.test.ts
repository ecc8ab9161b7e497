import type { UpdateBridge } from '../api/update-api';
import { createUpdater, kCheckEveryMs, megabytes, type Progress } from './updater';

const kFound = { version: '2.0.0', notes: 'Mais rápido.', date: '2026-12-01' };

/** A bridge whose commands answer from `answers` (a function may throw); events are sent with `emit`. */
function fakeBridge(answers: Record<string, unknown>) {
  const calls: string[] = [];
  const handlers = new Map<string, (p: unknown) => void>();
  const bridge: UpdateBridge = {
    async invoke<T>(cmd: string) {
      calls.push(cmd);
      if (!(cmd in answers)) throw new Error(`unexpected call ${cmd}`);
      const a = answers[cmd];
      return (typeof a === 'function' ? await (a as () => unknown)() : a) as T;
    },
    on(name, handler) {
      handlers.set(name, handler);
      return () => handlers.delete(name);
    },
  };
  const emit = (payload: unknown) => handlers.get('update:download')?.(payload);
  return { bridge, calls, emit, listening: () => handlers.size > 0 };
}

describe('the check memory', () => {
  it('asks again only after 360 minutes or when forced, and keeps the update found meanwhile', async () => {
    let now = 1_000;
    const { bridge, calls } = fakeBridge({ update_check: kFound });
    const u = createUpdater(bridge, () => now);
    expect(await u.checkForUpdate()).toEqual(kFound);
    now += kCheckEveryMs - 1;
    expect(await u.checkForUpdate()).toEqual(kFound);
    expect(calls).toEqual(['update_check']);
    expect(await u.checkForUpdate(true)).toEqual(kFound);
    now += kCheckEveryMs;
    await u.checkForUpdate();
    expect(calls).toEqual(['update_check', 'update_check', 'update_check']);
  });

  it('asks no more once a download has started, until it is cancelled', async () => {
    let now = 0;
    const { bridge, calls } = fakeBridge({ update_check: kFound, update_download: null, update_cancel: null });
    const u = createUpdater(bridge, () => now);
    await u.checkForUpdate();
    await u.downloadUpdate(() => {});
    now += 2 * kCheckEveryMs;
    expect(await u.checkForUpdate(true)).toEqual(kFound);
    expect(calls.filter((c) => c === 'update_check')).toHaveLength(1);
    await u.cancelDownload();
    await u.checkForUpdate();
    expect(calls.filter((c) => c === 'update_check')).toHaveLength(2);
  });

  it('answers nothing on a failed check, with the failure on the console only', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { bridge } = fakeBridge({ update_check: () => Promise.reject({ text: 'manifesto de atualização inacessível' }) });
    expect(await createUpdater(bridge).checkForUpdate()).toBeNull();
    expect(warn).toHaveBeenCalledWith('[updater] checagem falhou (ignorado):', { text: 'manifesto de atualização inacessível' });
    warn.mockRestore();
  });
});

describe('the download', () => {
  const run = async (events: unknown[]) => {
    const f = fakeBridge({ update_check: kFound, update_download: () => events.forEach(f.emit) });
    const u = createUpdater(f.bridge);
    await u.checkForUpdate();
    const seen: Progress[] = [];
    await u.downloadUpdate((p) => seen.push(p));
    return { seen, f };
  };

  it.each([
    [
      'a known length',
      [{ event: 'Started', contentLength: 3_000_000 }, { event: 'Progress', chunkLength: 1_000_000 }, { event: 'Progress', chunkLength: 2_000_000 }, { event: 'Finished' }],
      [[0, 3_000_000], [1_000_000, 3_000_000], [3_000_000, 3_000_000], [3_000_000, 3_000_000]],
    ],
    [
      'an unknown length (the total becomes the bytes received)',
      [{ event: 'Started', contentLength: null }, { event: 'Progress', chunkLength: 500 }, { event: 'Finished' }],
      [[0, 0], [500, 0], [500, 500]],
    ],
  ])('sums the progress of %s', async (_, events, expected) => {
    const { seen, f } = await run(events);
    expect(seen.map((p) => [p.baixado, p.total])).toEqual(expected);
    expect(f.listening()).toBe(false);
  });

  it('fails with "Nenhuma atualização pendente." when nothing was found, and asks nothing', async () => {
    const { bridge, calls } = fakeBridge({ update_check: null });
    const u = createUpdater(bridge);
    await u.checkForUpdate();
    await expect(u.downloadUpdate(() => {})).rejects.toMatchObject({ key: 'atualizacao.nenhumaPendente', text: 'Nenhuma atualização pendente.' });
    await expect(u.installAndRelaunch()).rejects.toMatchObject({ text: 'Nenhuma atualização pendente.' });
    expect(calls).toEqual(['update_check']);
  });

  it('rejects with the engine error and stops listening', async () => {
    const f = fakeBridge({ update_check: kFound, update_download: () => Promise.reject({ text: 'download parado: nada recebido em 30 s' }) });
    const u = createUpdater(f.bridge);
    await u.checkForUpdate();
    await expect(u.downloadUpdate(() => {})).rejects.toEqual({ text: 'download parado: nada recebido em 30 s' });
    expect(f.listening()).toBe(false);
  });
});

describe('the ladder count and megabytes', () => {
  it.each([
    [['main', 'ladder-1', 'ladder-2', 'settings-ladder'], 2],
    [[], 0],
    ['not a list', 0],
  ])('%j holds %i ladder windows', async (labels, n) => {
    expect(await createUpdater(fakeBridge({ window_list: labels }).bridge).countLadderWindows()).toBe(n);
  });

  it('counts 0 when the window list fails', async () => {
    expect(await createUpdater(fakeBridge({}).bridge).countLadderWindows()).toBe(0);
  });

  it.each([
    [0, '0.0'],
    [1_048_576, '1.0'],
    [1_572_864, '1.5'],
    [3_000_000, '2.9'],
  ])('%i bytes are %s MB', (bytes, text) => expect(megabytes(bytes)).toBe(text));
});
