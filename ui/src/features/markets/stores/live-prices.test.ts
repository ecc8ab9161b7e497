import { createLivePrices, kFlashMs } from './live-prices';

describe('the live price store', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    // prices delivered one after another, the flash after the last, the price kept
    [['0.5', '0.6'], 'green', '0.6'],
    [['0.5', '0.4'], 'red', '0.4'],
    [['0', '0.4'], undefined, '0.4'],
    [['0.5', '0.5'], undefined, '0.5'],
    [['0.5', 'abc'], undefined, '0.5'],
    [['', '0.3'], undefined, '0.3'],
  ])('%j flashes %s', (sequence, flash, kept) => {
    const live = createLivePrices();
    for (const price of sequence) live.setPrices({ t: price });
    expect(live.store.getState().flashes.t).toBe(flash);
    expect(live.store.getState().prices.t).toBe(kept);
  });

  it('clears a flash after a second unless a newer change replaced it', () => {
    const live = createLivePrices();
    live.setPrices({ t: '0.5' });
    live.setPrices({ t: '0.6' });
    vi.advanceTimersByTime(kFlashMs - 100);
    live.setPrices({ t: '0.55' });
    vi.advanceTimersByTime(100);
    expect(live.store.getState().flashes.t).toBe('red');
    vi.advanceTimersByTime(kFlashMs - 100);
    expect(live.store.getState().flashes.t).toBeUndefined();
    live.reset();
    expect(live.store.getState()).toEqual({ prices: {}, flashes: {} });
  });
});
