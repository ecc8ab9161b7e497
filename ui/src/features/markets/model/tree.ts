// The tree of the markets list: sports → leagues → games → markets, ordered and cut by favourites, and the rows
// it shows given which nodes are open.
import { gameFavoriteTest, isMarketFavorite, type MarketFavorites } from '../../../lib/favorites';
import type { CatEvent, Market } from '../api/catalogue-api';

export type SortMode = 'padrao' | 'alfabetica';
export const kOtherLeague = '__other__';

export interface GameNode {
  key: string;
  main: CatEvent;
  /** The game's events, the main one first. */
  events: CatEvent[];
  leagueCode: string;
  fav: boolean;
  starred: boolean;
}

export interface LeagueNode {
  /** `league:<code>` */
  key: string;
  code: string;
  name: string;
  image: string;
  emoji: string;
  games: GameNode[];
  fav: boolean;
  starred: boolean;
}

export interface SportNode {
  /** `sport:<id>` */
  key: string;
  id: string;
  leagues: LeagueNode[];
  games: number;
  fav: boolean;
}

export interface Tree {
  /** In the sports category: the sports; otherwise null. */
  sports: SportNode[] | null;
  /** Outside the sports category: the leagues shown at the top. */
  leagues: LeagueNode[];
  /** Outside the sports category: the games without a league, shown at the top. */
  looseGames: GameNode[];
  gameCount: number;
}

export interface TreeOptions {
  favorites: MarketFavorites;
  sort: SortMode;
  sportsCategory: boolean;
  favoritesOnly: boolean;
  collator: Intl.Collator;
  /** The name of the league of games without one ("Outros Mercados"). */
  otherName: string;
}

/** Events with the same game key form one game; the principal event names it. */
export function groupGames(events: readonly CatEvent[]): { key: string; main: CatEvent; events: CatEvent[] }[] {
  const games = new Map<string, CatEvent[]>();
  for (const e of events) {
    const list = games.get(e.jogo);
    if (list) list.push(e);
    else games.set(e.jogo, [e]);
  }
  const out: { key: string; main: CatEvent; events: CatEvent[] }[] = [];
  for (const [key, list] of games) {
    let at = list.findIndex((e) => e.principal);
    if (at < 0) at = 0;
    const main = list[at];
    if (at > 0) {
      list.splice(at, 1);
      list.unshift(main);
    }
    out.push({ key, main, events: list });
  }
  return out;
}

/** Compares names with the collator, empty names last. */
const byName = (collator: Intl.Collator) => (a: string, b: string) => {
  if (!a || !b) return a ? -1 : b ? 1 : 0;
  return collator.compare(a, b);
};

/**
 * The collator's order of names as ranks (equal ranks for names it holds equal), kept per collator and rebuilt only
 * when new names appear: a keystroke then sorts the list by numbers instead of thousands of collator calls.
 */
const kRanks = new WeakMap<Intl.Collator, Map<string, number>>();
const kMaxRanked = 50_000;
function nameRanks(collator: Intl.Collator, names: Iterable<string>): Map<string, number> {
  let ranks = kRanks.get(collator);
  const wanted = [...names];
  if (ranks && wanted.every((n) => ranks!.has(n))) return ranks;
  const known = ranks && ranks.size + wanted.length <= kMaxRanked ? [...ranks.keys()] : [];
  const all = [...new Set([...known, ...wanted])].sort((a, b) => collator.compare(a, b));
  ranks = new Map();
  let rank = 0;
  for (let i = 0; i < all.length; i++) {
    if (i > 0 && collator.compare(all[i - 1], all[i]) !== 0) rank++;
    ranks.set(all[i], rank);
  }
  kRanks.set(collator, ranks);
  return ranks;
}

const favFirst = <T extends { fav: boolean }>(rest: (a: T, b: T) => number) => (a: T, b: T) =>
  a.fav !== b.fav ? (a.fav ? -1 : 1) : rest(a, b);

export function buildTree(events: readonly CatEvent[], o: TreeOptions): Tree {
  const isFav = gameFavoriteTest(o.favorites);
  const leagues = new Map<string, LeagueNode>();
  for (const g of groupGames(events)) {
    const liga = g.main.liga;
    const code = liga?.code || kOtherLeague;
    // Built member by member: an object spread here costs more than all the rest of the tree.
    const game: GameNode = {
      key: g.key,
      main: g.main,
      events: g.events,
      leagueCode: code,
      starred: g.key in o.favorites.games,
      fav: isFav(g.key, liga?.code),
    };
    if (o.favoritesOnly && !game.fav) continue;
    let league = leagues.get(code);
    if (!league) {
      const starred = !!liga && o.favorites.leagues.includes(code);
      league = {
        key: `league:${code}`,
        code,
        name: liga ? liga.name || code.toUpperCase() : o.otherName,
        image: liga?.image ?? '',
        emoji: g.main.emoji,
        games: [],
        fav: starred,
        starred,
      };
      leagues.set(code, league);
    }
    league.games.push(game);
    if (game.fav) league.fav = true;
  }

  let name = byName(o.collator);
  if (o.sort === 'alfabetica') {
    const names = new Set<string>();
    for (const l of leagues.values()) {
      names.add(l.name);
      for (const g of l.games) names.add(g.main.titulo);
    }
    const ranks = nameRanks(o.collator, names);
    name = (a, b) => (!a || !b ? (a ? -1 : b ? 1 : 0) : ranks.get(a)! - ranks.get(b)!);
  }
  const startOf = (g: GameNode) => g.main.inicioData ?? Number.POSITIVE_INFINITY;
  const gameOrder =
    o.sort === 'alfabetica'
      ? (a: GameNode, b: GameNode) => name(a.main.titulo, b.main.titulo) || (a.key < b.key ? -1 : a.key > b.key ? 1 : 0)
      : (a: GameNode, b: GameNode) => startOf(a) - startOf(b) || 0;
  const leagueOrder =
    o.sort === 'alfabetica' ? (a: LeagueNode, b: LeagueNode) => name(a.name, b.name) : (a: LeagueNode, b: LeagueNode) => b.games.length - a.games.length;
  const all = [...leagues.values()];
  for (const l of all) l.games.sort(favFirst(gameOrder));
  all.sort(favFirst(leagueOrder));
  const gameCount = all.reduce((n, l) => n + l.games.length, 0);

  if (!o.sportsCategory) {
    return { sports: null, leagues: all.filter((l) => l.code !== kOtherLeague), looseGames: leagues.get(kOtherLeague)?.games ?? [], gameCount };
  }
  const sports = new Map<string, SportNode>();
  for (const league of all) {
    const id = league.games[0]?.main.esporte || 'other';
    let sport = sports.get(id);
    if (!sport) sports.set(id, (sport = { key: `sport:${id}`, id, leagues: [], games: 0, fav: false }));
    sport.leagues.push(league);
    sport.games += league.games.length;
    if (league.fav) sport.fav = true;
  }
  return { sports: [...sports.values()], leagues: [], looseGames: [], gameCount };
}

/** Orders the sports of a tree with their labels: favourites first, then by label or by games. */
export function sortSports(sports: SportNode[], sort: SortMode, label: (id: string) => string, collator: Intl.Collator): SportNode[] {
  const name = byName(collator);
  const rest = sort === 'alfabetica' ? (a: SportNode, b: SportNode) => name(label(a.id), label(b.id)) : (a: SportNode, b: SportNode) => b.games - a.games;
  return [...sports].sort(favFirst(rest));
}

export interface GameMarket {
  event: CatEvent;
  market: Market;
  fav: boolean;
}

/** A game's markets across its events: favourites first, or only the favourites in favourites-only mode when any. */
export function gameMarkets(game: GameNode, favorites: MarketFavorites, favoritesOnly: boolean): GameMarket[] {
  const all: GameMarket[] = [];
  for (const event of game.events)
    for (const market of event.mercados) all.push({ event, market, fav: isMarketFavorite(favorites, game.key, market) });
  const favs = all.filter((m) => m.fav);
  if (favoritesOnly && favs.length) return favs;
  return [...favs, ...all.filter((m) => !m.fav)];
}

export type Row =
  | { kind: 'sport'; key: string; sport: SportNode; open: boolean }
  | { kind: 'league'; key: string; league: LeagueNode; open: boolean; depth: number }
  | { kind: 'game'; key: string; game: GameNode; open: boolean; depth: number }
  | { kind: 'market'; key: string; game: GameNode; item: GameMarket; depth: number }
  | { kind: 'summary'; key: string; game: GameNode; pending: number; failed: boolean; depth: number }
  | { kind: 'no-markets'; key: string; depth: number };

export interface OpenState {
  /** Groups (`sport:<id>`, `league:<code>`) the user unfolded. */
  groups: ReadonlySet<string>;
  /** Game keys the user unfolded. */
  games: ReadonlySet<string>;
  /** A search of two characters or more. */
  searching: boolean;
  /** The search is limited to the groups open before it began. */
  scoped: boolean;
  favorites: MarketFavorites;
  favoritesOnly: boolean;
}

/** The summary events of a game (their markets come when asked). */
export const summaryEvents = (game: GameNode) => game.events.filter((e) => e.resumo);

/** The rows the tree shows, flattened, under the unfolding rules. */
export function treeRows(tree: Tree, sports: SportNode[] | null, s: OpenState): Row[] {
  const rows: Row[] = [];
  const gamesOpenBySearch = s.searching && tree.gameCount <= 40;
  const pushGame = (game: GameNode, depth: number) => {
    const open = s.games.has(game.key) || gamesOpenBySearch;
    rows.push({ kind: 'game', key: `game:${game.key}`, game, open, depth });
    if (!open) return;
    const markets = gameMarkets(game, s.favorites, s.favoritesOnly);
    for (const item of markets)
      rows.push({ kind: 'market', key: `market:${game.key}:${item.event.id}:${item.market.key}`, game, item, depth: depth + 1 });
    const summaries = summaryEvents(game);
    if (summaries.length) {
      const failed = summaries.some((e) => e.resumoEstado === 'erro');
      const pending = summaries.reduce((n, e) => n + (e.resumo?.mercados ?? 0), 0);
      rows.push({ kind: 'summary', key: `summary:${game.key}`, game, pending, failed, depth: depth + 1 });
    } else if (markets.length === 0) rows.push({ kind: 'no-markets', key: `none:${game.key}`, depth: depth + 1 });
  };
  const pushLeague = (league: LeagueNode, depth: number) => {
    const open = s.groups.has(league.key) || s.searching;
    rows.push({ kind: 'league', key: league.key, league, open, depth });
    if (open) for (const g of league.games) pushGame(g, depth + 1);
  };
  if (sports) {
    for (const sport of sports) {
      const open = s.groups.has(sport.key) || (s.searching && !s.scoped);
      rows.push({ kind: 'sport', key: sport.key, sport, open });
      if (open) for (const l of sport.leagues) pushLeague(l, 1);
    }
  } else {
    for (const l of tree.leagues) pushLeague(l, 0);
    for (const g of tree.looseGames) pushGame(g, 0);
  }
  return rows;
}

/** The tree cut to the groups a scoped search looks in: sports in the sports category, else leagues. */
export function scopeTree(tree: Tree, sports: SportNode[] | null, scope: ReadonlySet<string>): { tree: Tree; sports: SportNode[] | null } {
  if (sports) {
    const kept = sports.filter((s) => scope.has(s.key));
    return { tree: { ...tree, gameCount: kept.reduce((n, s) => n + s.games, 0) }, sports: kept };
  }
  const leagues = tree.leagues.filter((l) => scope.has(l.key));
  return { tree: { ...tree, leagues, looseGames: [], gameCount: leagues.reduce((n, l) => n + l.games.length, 0) }, sports: null };
}
