// The market favourites record (`velkor_market_favorites`), shared by the markets page and the settings page.
// Starred games and markets expire three days after they were starred; leagues and types never do.
import { useMemo } from 'react';
import { PrefsStore } from '../prefs/prefs-store';

export type FavoriteScope = 'jogo' | 'tipo';

export interface MarketFavorites {
  /** League codes. */
  leagues: string[];
  /** Game key → when it was starred (ms). */
  games: Record<string, number>;
  /** "<game key>::<logical market key>" → when it was starred (ms). */
  markets: Record<string, number>;
  /** Market type ids. */
  types: string[];
  /** What a market star marks: that market of that game, or the market type in every game. */
  escopo: FavoriteScope;
}

/** 4,320 minutes. */
export const kFavoriteTtlMs = 4320 * 60_000;

export const kNoFavorites: Readonly<MarketFavorites> = Object.freeze({ leagues: [], games: {}, markets: {}, types: [], escopo: 'jogo' });

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

function codes(raw: unknown): string[] {
  if (!Array.isArray(raw)) return [];
  const out = new Set<string>();
  for (const item of raw) if (typeof item === 'string' && item.trim() !== '') out.add(item.trim());
  return [...out];
}

function stamps(raw: unknown): Record<string, number> {
  const out: Record<string, number> = {};
  if (!isRecord(raw)) return out;
  for (const [key, at] of Object.entries(raw)) if (key !== '' && typeof at === 'number' && Number.isFinite(at)) out[key] = at;
  return out;
}

/** Any stored shape to a complete record (expiry is applied on reading, see `liveFavorites`). */
export function normaliseFavorites(raw: unknown): MarketFavorites {
  const r = isRecord(raw) ? raw : {};
  return {
    leagues: codes(r.leagues),
    games: stamps(r.games),
    markets: stamps(r.markets),
    types: codes(r.types),
    escopo: r.escopo === 'tipo' ? 'tipo' : 'jogo',
  };
}

function fresh(map: Record<string, number>, now: number): Record<string, number> {
  const out: Record<string, number> = {};
  for (const [key, at] of Object.entries(map)) if (now - at < kFavoriteTtlMs) out[key] = at;
  return out;
}

/** The record without the games and markets starred 4,320 minutes or more before `now`. */
export function liveFavorites(record: MarketFavorites, now: number): MarketFavorites {
  return { ...record, games: fresh(record.games, now), markets: fresh(record.markets, now) };
}

export const favoritesPrefs = PrefsStore<MarketFavorites>('velkor_market_favorites', kNoFavorites, normaliseFavorites);

/** The shared reader: the stored record with expired stars dropped. */
export function readFavorites(now = Date.now()): MarketFavorites {
  return liveFavorites(favoritesPrefs.read(), now);
}

/** A view's live copy of the record, expired stars dropped; the same object while the record and the minute stay. */
export function useFavorites(): MarketFavorites {
  const stored = favoritesPrefs.use().value;
  const minute = Math.floor(Date.now() / 60_000);
  return useMemo(() => liveFavorites(stored, Date.now()), [stored, minute]);
}

const toggled = (list: string[], item: string) => (list.includes(item) ? list.filter((x) => x !== item) : [...list, item]);
const toggledAt = (map: Record<string, number>, key: string, now: number) => {
  const out = { ...map };
  if (key in out) delete out[key];
  else out[key] = now;
  return out;
};

export const marketFavoriteKey = (gameKey: string, marketKey: string) => `${gameKey}::${marketKey}`;

/** Saves the record with one change applied to its live copy (so expired stars leave the store too). */
function change(edit: (record: MarketFavorites, now: number) => Partial<MarketFavorites>, now = Date.now()): void {
  const record = readFavorites(now);
  favoritesPrefs.save({ ...record, ...edit(record, now) });
}

export const toggleLeague = (code: string, now?: number) => change((r) => ({ leagues: toggled(r.leagues, code.trim()) }), now);
export const toggleGame = (gameKey: string, now?: number) => change((r, at) => ({ games: toggledAt(r.games, gameKey, at) }), now);
export const setFavoriteScope = (escopo: FavoriteScope) => change(() => ({ escopo }));

/** What a market's star marks now: its type when the scope is "tipo" and it has one, else the market of this game. */
export function marketStarTarget(record: MarketFavorites, market: { key: string; tipoId?: string }): 'type' | 'market' {
  return record.escopo === 'tipo' && market.tipoId ? 'type' : 'market';
}

export function isMarketFavorite(record: MarketFavorites, gameKey: string, market: { key: string; tipoId?: string }): boolean {
  return marketFavoriteKey(gameKey, market.key) in record.markets || (!!market.tipoId && record.types.includes(market.tipoId));
}

/** Stars or unstars a market: a marked one loses every mark; an unmarked one gains the mark its scope gives. */
export function toggleMarket(gameKey: string, market: { key: string; tipoId?: string }, now?: number): void {
  change((r, at) => {
    const key = marketFavoriteKey(gameKey, market.key);
    if (isMarketFavorite(r, gameKey, market)) {
      const markets = { ...r.markets };
      delete markets[key];
      return { markets, types: r.types.filter((t) => t !== market.tipoId) };
    }
    if (marketStarTarget(r, market) === 'type') return { types: [...r.types, market.tipoId!] };
    return { markets: { ...r.markets, [key]: at } };
  }, now);
}

/** A game is a favourite when it is starred, its league is, or one of its markets is. */
export function isGameFavorite(record: MarketFavorites, gameKey: string, leagueCode: string | undefined): boolean {
  return gameFavoriteTest(record)(gameKey, leagueCode);
}

/** `isGameFavorite` for many games of one record: the record is read once. */
export function gameFavoriteTest(record: MarketFavorites): (gameKey: string, leagueCode: string | undefined) => boolean {
  const leagues = new Set(record.leagues);
  // Every game key a starred market key starts with (market keys are "<game>::<market>").
  const withMarkets = new Set<string>();
  for (const k of Object.keys(record.markets)) for (let i = k.indexOf('::'); i >= 0; i = k.indexOf('::', i + 1)) withMarkets.add(k.slice(0, i));
  return (gameKey, leagueCode) => gameKey in record.games || (!!leagueCode && leagues.has(leagueCode)) || withMarkets.has(gameKey);
}
