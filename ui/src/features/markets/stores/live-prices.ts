// The live price store the odds buttons read: the last price of each token and its flash after a change.
import { createStore } from 'zustand/vanilla';
import { priceOf } from '../model/texts';

export type Flash = 'green' | 'red';

export const kFlashMs = 1000;

interface LivePrices {
  prices: Record<string, string>;
  flashes: Record<string, Flash>;
}

export function createLivePrices() {
  const store = createStore<LivePrices>(() => ({ prices: {}, flashes: {} }));
  const timers = new Map<string, ReturnType<typeof setTimeout>>();

  /** Stores a price text (non-numeric texts are ignored); a change from a non-zero price flashes for a second. */
  const setPrices = (incoming: Record<string, unknown>) => {
    const { prices, flashes } = store.getState();
    let nextPrices: Record<string, string> | null = null;
    let nextFlashes: Record<string, Flash> | null = null;
    for (const [token, value] of Object.entries(incoming)) {
      const text = typeof value === 'number' ? String(value) : typeof value === 'string' ? value : '';
      const now = Number(text);
      if (text.trim() === '' || !Number.isFinite(now) || prices[token] === text) continue;
      const before = Number(prices[token]);
      (nextPrices ??= { ...prices })[token] = text;
      if (Number.isFinite(before) && before !== 0 && before !== now) {
        (nextFlashes ??= { ...flashes })[token] = now > before ? 'green' : 'red';
        clearTimeout(timers.get(token));
        timers.set(
          token,
          setTimeout(() => {
            timers.delete(token);
            const rest = { ...store.getState().flashes };
            delete rest[token];
            store.setState({ flashes: rest });
          }, kFlashMs),
        );
      }
    }
    if (nextPrices) store.setState({ prices: nextPrices, ...(nextFlashes ? { flashes: nextFlashes } : {}) });
  };

  const reset = () => {
    for (const t of timers.values()) clearTimeout(t);
    timers.clear();
    store.setState({ prices: {}, flashes: {} });
  };

  return { store, setPrices, reset };
}

export type LivePriceStore = ReturnType<typeof createLivePrices>;

/** The price a token shows: the live one when known and usable, else the catalogue's. */
export function shownPrice(live: string | undefined, catalogue: unknown): unknown {
  return live !== undefined && priceOf(live) !== null ? live : catalogue;
}
