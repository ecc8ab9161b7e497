// The game of a ladder's event as its menus show it: the engine's `catalogo_evento` answer read defensively, the
// window's own market, the markets grouped for the markets menu and the favourites filter.
import { isMarketFavorite, type MarketFavorites } from '../../../lib/favorites';
import type { CatEvent, Market, Selection } from '../../markets/api/catalogue-api';
import { selectionTarget } from '../../markets/components/markets-tree';
import { readEvent } from '../../markets/model/events';
import type { LadderTarget } from '../api/ladder-api';

export type { Market, Selection };

/** One market of the game with the event that owns it (read as a catalogue event so targets are built one way). */
export interface GameItem {
  event: CatEvent;
  market: Market;
}

export interface EventMarkets {
  mainTitle: string;
  gameKey: string;
  items: GameItem[];
}

export const kGroupOrder = ['match_odds', 'handicap', 'totals', 'other'] as const;
export type GroupId = (typeof kGroupOrder)[number];

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown): string => (typeof v === 'string' ? v : '');

/** The answer of `catalogo_evento`; a malformed item is dropped, a malformed answer is an empty game. */
export function readEventMarkets(raw: unknown): EventMarkets {
  const r = isRecord(raw) ? raw : {};
  const mainTitle = text(r.mainTitle);
  const items: GameItem[] = [];
  for (const item of Array.isArray(r.itens) ? r.itens : []) {
    if (!isRecord(item) || !isRecord(item.mercado)) continue;
    const event = readEvent({ id: text(item.eventId) || '-', titulo: mainTitle, mercados: [item.mercado] });
    if (event && event.mercados.length === 1) items.push({ event: { ...event, id: text(item.eventId) }, market: event.mercados[0] });
  }
  return { mainTitle, gameKey: text(r.gameKey), items };
}

/** The item whose market holds `token`, or null. */
export function itemOfToken(game: EventMarkets, token: string): GameItem | null {
  if (!token) return null;
  return game.items.find((i) => i.market.selecoes.some((s) => s.clobId === token)) ?? null;
}

/** A selection can be opened when it has a token. */
export const isOpenable = (s: Selection) => s.clobId !== '';

export const targetOf = (item: GameItem, s: Selection): LadderTarget => selectionTarget(item.event, s, item.market.nome);

/** The markets under the menu's four headings, in heading order; empty groups are left out; unknown groups are "other". */
export function groupItems(items: readonly GameItem[]): { group: GroupId; items: GameItem[] }[] {
  const by = new Map<GroupId, GameItem[]>();
  for (const item of items) {
    const group = (kGroupOrder as readonly string[]).includes(item.market.grupo) ? (item.market.grupo as GroupId) : 'other';
    by.set(group, [...(by.get(group) ?? []), item]);
  }
  return kGroupOrder.filter((g) => by.has(g)).map((group) => ({ group, items: by.get(group)! }));
}

export const favouriteItems = (game: EventMarkets, favorites: MarketFavorites) =>
  game.items.filter((i) => isMarketFavorite(favorites, game.gameKey, i.market));
