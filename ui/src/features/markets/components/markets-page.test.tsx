import * as Tooltip from '@radix-ui/react-tooltip';
import { act, fireEvent, render } from '@testing-library/react';
import { catalogueCommands } from '../../../test/fake-commands';
import { FakeEngine, type CommandHandler } from '../../../test/fake-engine';
import type { AccountSlice } from '../api/account-api';
import type { CatEvent, CatalogueSlice } from '../api/catalogue-api';
import { event, HOUR, kNow, market, slice, world } from '../test/catalogue-fixtures';
import { MarketsPage } from './markets-page';

beforeAll(() => {
  Object.defineProperty(HTMLElement.prototype, 'clientHeight', {
    configurable: true,
    get(this: HTMLElement) {
      return this.hasAttribute('data-tree-scroll') ? 5000 : 0;
    },
  });
});
afterAll(() => {
  delete (HTMLElement.prototype as { clientHeight?: number }).clientHeight;
});

interface Setup {
  events?: CatEvent[];
  catalogue?: CatalogueSlice;
  account?: AccountSlice;
  store?: Record<string, string>;
  commands?: Record<string, CommandHandler>;
}

async function renderMarkets({ events = world(), catalogue, account = {}, store = {}, commands = {} }: Setup = {}) {
  const engine = new FakeEngine({
    store,
    commands: catalogueCommands(commands),
  });
  const win = engine.install('/markets');
  win.slices.catalogo = catalogue ?? slice(events);
  win.slices.odds = {};
  win.slices.contaNavegador = account;
  win.slices.status = null;
  render(
    <Tooltip.Provider>
      <MarketsPage />
    </Tooltip.Provider>,
  );
  await act(() => engine.flush());
  return { engine, win };
}

const rows = (kind: string) => [...document.querySelectorAll<HTMLElement>(`[data-row="${kind}"]`)];
const names = (kind: string) => rows(kind).map((r) => r.querySelector('.mk-name')!.textContent);
const click = async (engine: FakeEngine, el: Element | null) => {
  if (!el) throw new Error('nothing to click');
  act(() => (el as HTMLElement).click());
  await act(() => engine.flush());
};
const category = (id: string) => document.querySelector(`[data-category="${id}"]`);
const timeSelect = () => document.querySelector<HTMLSelectElement>('[data-field="time"]')!;
const setTime = async (engine: FakeEngine, value: string) => {
  act(() => {
    fireEvent.change(timeSelect(), { target: { value } });
  });
  await act(() => engine.flush());
};
const type = async (engine: FakeEngine, value: string) => {
  act(() => {
    fireEvent.change(document.querySelector('[data-field="search"]')!, { target: { value } });
  });
  await act(() => engine.flush());
};
const gameCount = () => document.querySelector('[data-count="games"]')!.textContent;

describe('the markets page list', () => {
  it('subscribes to the catalogue and shows the loading state, then the list with a more-coming line', async () => {
    const { engine, win } = await renderMarkets({ catalogue: { carregando: true } });
    expect(win.callsMade().map((c) => c.cmd)).toContain('catalogo_abrir');
    expect(win.subscribed.has('catalogo')).toBe(true);
    expect(document.querySelector('[data-empty="loading"]')!.textContent).toBe('Carregando mercados…');
    act(() => win.setSlice('catalogo', slice(world(), { maisChegando: true })));
    await act(() => engine.flush());
    expect(document.querySelector('[data-empty]')).toBeNull();
    expect(document.querySelector('[data-more]')!.textContent).toBe('Ainda chegando mais jogos e esportes…');
    expect(names('league')).toEqual(['NBA', 'Premier League']);
  });

  it.each([
    // category, time filter, the games shown (leagues unfolded), count text
    ['all', 'today', ['Warriors vs Lakers', 'Arsenal vs Chelsea', 'Liverpool vs Everton'], '3 jogos'],
    ['all', 'tomorrow', ['Barcelona vs Real Madrid'], '1 jogo'],
    ['all', 'live', ['Warriors vs Lakers'], '1 jogo'],
    ['all', 'resolvesToday', ['Bitcoin above 100k'], '1 jogo'],
    ['politics', 'all', ['Ceasefire before the war ends?', 'US election winner'], '2 jogos'],
    ['crypto', 'all', ['Bitcoin above 100k', 'New layer2 launch'], '2 jogos'],
    ['business', 'all', [], '0 jogos'],
  ])('category %s with time filter %s shows %j', async (cat, time, games, count) => {
    const { engine } = await renderMarkets();
    if (cat !== 'all') await click(engine, category(cat));
    await setTime(engine, time);
    for (const league of rows('league')) if (league.dataset.open === 'false') await click(engine, league);
    expect(names('game')).toEqual(games);
    expect(gameCount()).toBe(count);
    if (!games.length) expect(document.querySelector('[data-empty="nothing"]')!.textContent).toBe('Nenhum mercado encontrado.');
  });

  it('sets a game filter aside for a category without games and brings it back for sports', async () => {
    const { engine } = await renderMarkets();
    expect(timeSelect().value).toBe('today');
    await click(engine, category('politics'));
    expect(timeSelect().value).toBe('all');
    await click(engine, category('crypto'));
    expect(timeSelect().value).toBe('all');
    await click(engine, category('sports'));
    expect(timeSelect().value).toBe('today');
    // An explicit choice forgets the filter set aside.
    await click(engine, category('politics'));
    await setTime(engine, 'resolvesWeek');
    await setTime(engine, 'all');
    await click(engine, category('all'));
    expect(timeSelect().value).toBe('all');
  });

  it.each([
    // sort mode, leagues (sports category: sports, then leagues), games of the Premier League
    ['alfabetica', ['Basquete', 'Futebol'], ['NBA', 'La Liga', 'Premier League'], ['Arsenal vs Chelsea', 'Liverpool vs Everton']],
    ['padrao', ['Futebol', 'Basquete'], ['Premier League', 'La Liga', 'NBA'], ['Liverpool vs Everton', 'Arsenal vs Chelsea']],
  ])('orders the tree %s', async (mode, sports, leagues, eplGames) => {
    const { engine } = await renderMarkets({ store: { velkor_markets_sort: JSON.stringify({ mode }) } });
    await click(engine, category('sports'));
    await setTime(engine, 'all');
    expect(names('sport')).toEqual(sports);
    for (const sport of rows('sport')) await click(engine, sport);
    expect(names('league')).toEqual(leagues);
    await click(engine, rows('league').find((l) => l.dataset.key === 'league:epl')!);
    const games = names('game');
    expect(games.filter((g) => eplGames.includes(g!))).toEqual(eplGames);
    expect(document.querySelector<HTMLSelectElement>('[data-field="sort"]')!.value).toBe(mode);
  });

  it('stores the list order chosen, and reads an unknown stored order as A–Z', async () => {
    const { engine } = await renderMarkets({ store: { velkor_markets_sort: '{"mode":"zz"}' } });
    const select = document.querySelector<HTMLSelectElement>('[data-field="sort"]')!;
    expect(select.value).toBe('alfabetica');
    act(() => {
      fireEvent.change(select, { target: { value: 'padrao' } });
    });
    await act(() => engine.flush());
    expect(JSON.parse(engine.store.get('velkor_markets_sort')!)).toEqual({ mode: 'padrao' });
  });
});

describe('searching the list', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] }));
  afterEach(() => vi.useRealTimers());

  it('filters locally from one character, opens nodes from two, and asks the engine from three after 350 ms', async () => {
    const searches: string[] = [];
    const { engine, win } = await renderMarkets({ commands: { catalogo_buscar: (a) => (searches.push(a.texto as string), { ids: [] }) } });
    await setTime(engine, 'all');
    await type(engine, 'a');
    expect(rows('league').every((l) => l.dataset.open === 'false')).toBe(true);
    await type(engine, 'ar');
    expect(rows('league').every((l) => l.dataset.open === 'true')).toBe(true);
    await type(engine, 'arsenal');
    act(() => vi.advanceTimersByTime(349));
    expect(searches).toEqual([]);
    act(() => vi.advanceTimersByTime(1));
    await act(() => engine.flush());
    expect(searches).toEqual(['arsenal']);
    // The game opens by itself (few games) and shows the markets of both its events.
    expect(names('game')).toEqual(['Arsenal vs Chelsea']);
    expect(names('market')).toEqual(['Match Odds', 'Handicap -1']);
    // A remote find joins the list while the search lasts; a short text clears the engine's finds.
    const found = event('ars-far', 'Arsenal Tula', { remoto: true, filtros: [] });
    act(() => win.setSlice('catalogo', slice([...world(), found])));
    await act(() => engine.flush());
    expect(names('game')).toContain('Arsenal Tula');
    await type(engine, 'ar');
    expect(searches).toEqual(['arsenal', '']);
    expect(names('game')).not.toContain('Arsenal Tula');
  });

  it.each([
    // leagues unfolded before typing, the scope bar's names
    [['league:nba', 'league:epl'], 'NBA · Premier League'],
    [['league:nba', 'league:epl', 'league:lal'], '3 grupos'],
  ])('names the groups searched when %j were open', async (open, shown) => {
    const { engine } = await renderMarkets();
    await setTime(engine, 'all');
    for (const key of open) await click(engine, rows('league').find((l) => l.dataset.key === key)!);
    await type(engine, 'vs');
    expect(document.querySelector('[data-scope]')!.textContent).toBe(`Buscando em ${shown} Buscar em Tudo`);
    expect(document.querySelector('[data-action="search-whole"]')!.getAttribute('title')).toBe('Fechar os grupos abertos e buscar em Tudo');
  });

  it('searches only the groups open before typing, and offers the whole category', async () => {
    const { engine } = await renderMarkets();
    await setTime(engine, 'all');
    await click(engine, rows('league').find((l) => l.dataset.key === 'league:nba')!);
    await type(engine, 'arsenal');
    expect(document.querySelector('[data-empty="scoped"]')!.textContent).toContain('Nada encontrado em NBA.');
    expect(document.querySelector('[data-empty="scoped"]')!.textContent).toContain('Mas há 1 resultado em outros grupos.');
    await click(engine, document.querySelector('[data-action="search-whole"]'));
    expect(names('game')).toEqual(['Arsenal vs Chelsea']);
    await type(engine, 'lakers');
    expect(names('game')).toEqual(['Warriors vs Lakers']);
  });
});

describe('the tree opening rules', () => {
  it.each([
    // search text, sports open, leagues open, games open by themselves
    ['', [false, false], false, false],
    ['a', [false, false], false, false],
    ['ar', [true, true], true, true],
  ])('with the search %j in the sports category', async (search, sportsOpen, leaguesOpen, gamesOpen) => {
    const { engine } = await renderMarkets();
    await click(engine, category('sports'));
    await setTime(engine, 'all');
    await type(engine, search);
    expect(rows('sport').map((r) => r.dataset.open === 'true')).toEqual(sportsOpen);
    expect(rows('league').every((r) => (r.dataset.open === 'true') === leaguesOpen)).toBe(true);
    expect(rows('game').every((r) => (r.dataset.open === 'true') === gamesOpen)).toBe(true);
  });

  it('keeps games folded during a search when more than 40 are shown', async () => {
    const many = Array.from({ length: 41 }, (_, i) => event(`g${i}`, `Game ${i}`, { liga: { code: 'epl', name: 'Premier League', image: '' }, filtros: ['today'] }));
    const { engine } = await renderMarkets({ events: many });
    await type(engine, 'game');
    expect(rows('league')[0].dataset.open).toBe('true');
    expect(document.querySelectorAll('[data-row="game"][data-open="true"]').length).toBe(0);
    expect(gameCount()).toBe('41 jogos');
  });

  it('unfolds a group by keyboard, and forgets the open groups when the category changes', async () => {
    const { engine } = await renderMarkets();
    act(() => {
      fireEvent.keyDown(rows('league')[0], { key: 'Enter' });
    });
    await act(() => engine.flush());
    expect(rows('league')[0].dataset.open).toBe('true');
    expect(rows('league')[0].getAttribute('aria-expanded')).toBe('true');
    await click(engine, category('sports'));
    await click(engine, category('all'));
    expect(rows('league').every((l) => l.dataset.open === 'false')).toBe(true);
  });

  it('unfolds and folds every row clicked before the tree draws again', async () => {
    const { engine } = await renderMarkets();
    const [first, second] = rows('league');
    act(() => {
      first.click();
      second.click();
    });
    await act(() => engine.flush());
    expect(rows('league').map((l) => l.dataset.open)).toEqual(['true', 'true']);
    const [game] = rows('game');
    act(() => {
      game.click();
      game.click();
      rows('league')[1].click();
    });
    await act(() => engine.flush());
    expect(rows('game')[0].dataset.open).toBe('false');
    expect(rows('league').map((l) => l.dataset.open)).toEqual(['true', 'false']);
  });

  it('asks for the markets of a summary game as it opens, and again after a failure', async () => {
    const completed: unknown[] = [];
    const summary = event('sum-1', 'Arsenal vs Spurs', {
      liga: { code: 'epl', name: 'Premier League', image: '' }, filtros: ['today'], mercados: [], resumo: { mercados: 12 },
    });
    const { engine, win } = await renderMarkets({ events: [summary], commands: { catalogo_completar: (a) => (completed.push(a.ids), {}) } });
    await click(engine, rows('league')[0]);
    expect(completed).toEqual([]);
    await click(engine, rows('game')[0]);
    expect(completed).toEqual([['sum-1']]);
    expect(document.querySelector('[data-row="summary"]')!.textContent).toBe('Carregando mais 12 mercados…');
    act(() => win.setSlice('catalogo', slice([{ ...summary, resumoEstado: 'erro' }])));
    await act(() => engine.flush());
    expect(document.querySelector('[data-row="summary-failed"]')!.textContent).toContain('Os outros mercados deste jogo não carregaram.');
    await click(engine, document.querySelector('[data-action="retry-markets"]'));
    expect(completed).toEqual([['sum-1'], ['sum-1']]);
    act(() => win.setSlice('catalogo', slice([{ ...summary, resumo: undefined, mercados: [market('x', 'Total 2.5')] }])));
    await act(() => engine.flush());
    expect(names('market')).toEqual(['Total 2.5']);
  });
});

describe('favourites', () => {
  const favs = (record: object) => ({ velkor_market_favorites: JSON.stringify({ leagues: [], games: {}, markets: {}, types: [], escopo: 'jogo', ...record }) });
  const now = Date.now();
  const MIN = 60_000;

  it.each([
    // what is starred, the games shown in favourites-only mode (Premier League unfolded)
    ['nothing', {}, []],
    ['a game 4319 minutes ago', { games: { 'liv-eve': now - 4319 * MIN } }, ['Liverpool vs Everton']],
    ['a game 4320 minutes ago', { games: { 'liv-eve': now - 4320 * MIN } }, []],
    ['a market 1 minute ago', { markets: { 'ars-che::h1': now - MIN } }, ['Arsenal vs Chelsea']],
    ['a market 4320 minutes ago', { markets: { 'ars-che::h1': now - 4320 * MIN } }, []],
    ['a league, long ago', { leagues: ['epl'] }, ['Arsenal vs Chelsea', 'Liverpool vs Everton']],
  ])('with %s', async (_what, record, games) => {
    const { engine } = await renderMarkets({ store: favs(record) });
    await click(engine, document.querySelector('[data-action="favorites-only"]'));
    for (const league of rows('league')) await click(engine, league);
    expect(names('game')).toEqual(games);
    if (!games.length) expect(document.querySelector('[data-empty]')!.getAttribute('data-empty')).toBe('no-favorites');
  });

  it('puts a starred league and game first, and a market star follows the scope', async () => {
    const { engine } = await renderMarkets({ store: favs({ escopo: 'tipo' }) });
    expect(names('league')).toEqual(['NBA', 'Premier League']);
    await click(engine, rows('league').find((l) => l.dataset.key === 'league:epl')!);
    expect(names('game')).toEqual(['Arsenal vs Chelsea', 'Liverpool vs Everton']);
    await click(engine, rows('game').find((g) => g.dataset.key === 'liv-eve')!.querySelector('[data-star="game"]'));
    expect(names('game')).toEqual(['Liverpool vs Everton', 'Arsenal vs Chelsea']);
    expect(names('league')).toEqual(['Premier League', 'NBA']);
    await click(engine, rows('league').find((l) => l.dataset.key === 'league:nba')!.querySelector('[data-star="league"]'));
    expect(JSON.parse(engine.store.get('velkor_market_favorites')!).leagues).toEqual(['nba']);
    expect(names('league')).toEqual(['NBA', 'Premier League']);
    await click(engine, rows('game').find((g) => g.dataset.key === 'ars-che')!);
    const handicap = () => rows('market').find((m) => m.dataset.key === 'h1')!;
    expect(handicap().querySelector('[data-star]')!.getAttribute('title')).toBe(
      'Favoritar este TIPO de mercado (mandante) — ele sobe pro topo em todos os jogos',
    );
    await click(engine, handicap().querySelector('[data-star]'));
    const stored = JSON.parse(engine.store.get('velkor_market_favorites')!);
    expect(stored.types).toEqual(['spread|-1|home']);
    expect(stored.games['liv-eve']).toBeGreaterThan(0);
    expect(names('market')).toEqual(['Handicap -1', 'Match Odds']);
    await click(engine, handicap().querySelector('[data-star]'));
    expect(JSON.parse(engine.store.get('velkor_market_favorites')!).types).toEqual([]);
  });

  it('says why the favourites list is empty', async () => {
    const { engine } = await renderMarkets({ store: favs({ types: ['totals|2.5|'] }) });
    await click(engine, document.querySelector('[data-action="favorites-only"]'));
    expect(document.querySelector('[data-empty="types-only"]')!.textContent).toContain('Você marcou tipos de mercado, e nenhuma liga ou jogo.');
  });
});

describe('odds and ladders', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] }));
  afterEach(() => vi.useRealTimers());

  it('opens the ladder of a selection on a click, and at the pointer on a right-click', async () => {
    const opened: Record<string, unknown>[] = [];
    const { engine } = await renderMarkets({ commands: { open_ladder_window: (a) => (opened.push(a), { label: 'ladder-1', opened: true }) } });
    await click(engine, rows('league').find((l) => l.dataset.key === 'league:epl')!);
    await click(engine, rows('game').find((g) => g.dataset.key === 'ars-che')!);
    const button = rows('market').find((m) => m.dataset.key === 'h1')!.querySelectorAll<HTMLButtonElement>('.mk-odd')[0];
    expect(button.querySelector('.mk-odd-price')!.textContent).toBe('2.50');
    expect(button.title).toBe('Abrir ladder · Sim');
    await click(engine, button);
    const token = button.dataset.token!;
    expect(opened[0]).toEqual({
      tokenId: token,
      title: 'Arsenal vs Chelsea - More Markets — Handicap -1 · Sim',
      oppTokenId: expect.any(String),
      oppLabel: 'Não',
      conditionId: 'c-h1',
      eventId: 'ars-che-more',
    });
    act(() => {
      fireEvent.contextMenu(button, { screenX: 300, screenY: 200 });
    });
    await act(() => engine.flush());
    expect(opened[1]).toMatchObject({ tokenId: token, x: 300, y: 200 });
  });

  it('sends the live-odds tokens of the first 30 events only when the set changes, and flashes on a change', async () => {
    const events = Array.from({ length: 32 }, (_, i) => event(`e${i}`, `Event ${i}`, { filtros: ['today'], liga: { code: 'x', name: 'X', image: '' } }));
    const sent: string[][] = [];
    const { engine, win } = await renderMarkets({ events, commands: { catalogo_odds: (a) => (sent.push(a.tokens as string[]), {}) } });
    expect(sent).toHaveLength(1);
    expect(sent[0]).toHaveLength(60);
    const first = events[0].mercados[0].selecoes[0].clobId;
    expect(sent[0]).toContain(first);
    expect(sent[0]).not.toContain(events[31].mercados[0].selecoes[0].clobId);
    // A new slice copy with the same events, and a search that keeps every event: nothing is sent again.
    act(() => win.setSlice('catalogo', slice(events, { agora: kNow + HOUR })));
    await act(() => engine.flush());
    await type(engine, 'event');
    expect(sent).toHaveLength(1);
    await type(engine, 'event 1');
    expect(sent).toHaveLength(2);
    await type(engine, '');

    await click(engine, rows('league')[0]);
    await click(engine, rows('game')[0]);
    const odd = () => document.querySelector<HTMLElement>(`.mk-odd[data-token="${first}"]`)!;
    act(() => win.setSlice('odds', { [first]: '0.5' }));
    await act(() => engine.flush());
    expect(odd().dataset.flash).toBe('');
    act(() => win.setSlice('odds', { [first]: '0.4' }));
    await act(() => engine.flush());
    expect(odd().dataset.flash).toBe('red');
    expect(odd().querySelector('.mk-odd-price')!.textContent).toBe('2.50');
    act(() => vi.advanceTimersByTime(1000));
    await act(() => engine.flush());
    expect(odd().dataset.flash).toBe('');
  });
});

describe('the title bar', () => {
  it('dresses the list and the ladders in the dark palette and back', async () => {
    const { engine } = await renderMarkets({ store: { velkor_ladder_skin: JSON.stringify({ fontSize: 13 }) } });
    const dark = () => document.querySelector<HTMLButtonElement>('[data-action="dark"]')!;
    expect(dark().title).toBe('Escurecer a lista e as ladders abertas');
    await click(engine, dark());
    expect(JSON.parse(engine.store.get('velkor_markets_skin')!).colors.papel).toBe('#161719');
    const ladder = JSON.parse(engine.store.get('velkor_ladder_skin')!);
    expect(ladder.fontSize).toBe(13);
    expect(Object.keys(ladder.colors).length).toBeGreaterThan(0);
    expect(dark().getAttribute('aria-pressed')).toBe('true');
    expect(dark().title).toBe('Voltar ao claro — a lista e as ladders abertas juntas');
    await click(engine, dark());
    expect(JSON.parse(engine.store.get('velkor_markets_skin')!).colors).toEqual({});
    expect(JSON.parse(engine.store.get('velkor_ladder_skin')!).colors).toEqual({});
  });

  it('logs out by clearing the signing key, then passes the start gate again', async () => {
    let cleared = 0;
    const { engine } = await renderMarkets({ commands: { clear_signing_key: () => (cleared++, true) } });
    window.history.replaceState(null, '', '/markets');
    await click(engine, document.querySelector('[data-action="logout"]'));
    expect(cleared).toBe(1);
    expect(window.location.pathname).toBe('/');
  });

  it("links the maker's chat and social page at the addresses the engine holds", async () => {
    await renderMarkets();
    const link = (action: string) => document.querySelector<HTMLAnchorElement>(`a[data-action="${action}"]`)!;
    expect([link('chat').textContent, link('chat').getAttribute('href')]).toEqual(['Entrar no Discord', 'https://chat.test/velkor']);
    expect([link('social').textContent, link('social').getAttribute('href')]).toEqual(['Seguir no X', 'https://social.test/velkor']);
  });

  it('asks the engine for a reload with the refresh button', async () => {
    let reloads = 0;
    const { engine } = await renderMarkets({ commands: { catalogo_atualizar: () => (reloads++, { iniciou: true }) } });
    await click(engine, document.querySelector('[data-action="refresh"]'));
    expect(reloads).toBe(1);
  });
});

describe('bad input', () => {
  it('shows an event without markets, a market without tokens and absurd prices as unavailable', async () => {
    const broken = market('b', 'Broken', [7, 'abc']);
    broken.selecoes[1].clobId = '';
    const events = [
      event('empty', 'No markets here', { liga: { code: 'epl', name: 'Premier League', image: '' }, filtros: ['today'], mercados: [] }),
      event('odd', 'Odd prices', { liga: { code: 'epl', name: 'Premier League', image: '' }, filtros: ['today'], mercados: [broken, market('z', 'Zero', [0, -1])] }),
    ];
    const junk = { id: 'junk', titulo: 42, mercados: 'no', filtros: [1, 'today'], tags: null, liga: { code: 'epl' } };
    const cat = slice(events);
    cat.eventos = { ...cat.eventos, junk: junk as unknown as CatEvent, noid: { titulo: 'x' } as unknown as CatEvent };
    cat.ordem = [...cat.ordem!, 'junk', 'noid', 'missing'];
    const { engine } = await renderMarkets({ catalogue: cat });
    await click(engine, rows('league')[0]);
    for (const game of rows('game')) await click(engine, game);
    expect(rows('no-markets')).toHaveLength(2);
    expect(document.querySelector('[data-row="no-markets"]')!.textContent).toBe('Sem mercados disponíveis.');
    const prices = [...document.querySelectorAll('.mk-odd-price')].map((p) => p.textContent);
    expect(prices).toEqual(['—', '—', '—', '—']);
    const unavailable = document.querySelector<HTMLButtonElement>('.mk-odd[data-token=""]')!;
    expect(unavailable.disabled).toBe(true);
    expect(gameCount()).toBe('3 jogos');
  });
});

describe('the account panels', () => {
  const position = (over: Record<string, unknown>) => ({
    tokenId: 't1', conditionId: 'c1', eventId: 'e1', oppTokenId: 't2', oppOutcome: 'No', title: 'Arsenal vs. Chelsea: Match Odds',
    outcome: 'Arsenal', size: 10, avgPrice: 0.4, curPrice: 0.5, invested: 4, value: 5, pnl: 1, pctPnl: 25, redeemable: false, ...over,
  });
  const connected: AccountSlice = {
    conectado: true,
    funder: '0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf',
    carteira: '0x7E5F…5Bdf',
    saldo: 1234.5,
    ordens: [{ id: '0xabc', tokenId: 't1', lado: 'BUY', preco: 0.4, combinado: 2, original: 10, mercado: 'c1' }],
    posicoes: {
      active: [position({})],
      settled: [position({ tokenId: 't9', title: 'Old', redeemable: true })],
      redeemableCount: 1,
      totals: { count: 1, invested: 4, value: 5, pnl: 1, pctPnl: 25 },
    },
  };

  it.each([
    ['connected', connected, 'pUSD 1.234,50', '0x7E5F…5Bdf'],
    ['without a wallet', {}, null, 'Carteira local'],
  ])('shows the balance and wallet label %s', async (_name, account, balance, label) => {
    await renderMarkets({ account });
    expect(document.querySelector('[data-testid="balance"]')?.textContent ?? null).toBe(balance);
    expect(document.querySelector('[data-wallet]')!.textContent).toBe(label);
  });

  it('lists positions and orders, opens a position\'s ladder and cancels an order', async () => {
    const { engine, win } = await renderMarkets({
      account: connected,
      commands: { open_ladder_window: () => ({ label: 'ladder-1', opened: true }) },
    });
    await click(engine, document.querySelector('[data-action="positions"]'));
    await click(engine, document.querySelector('[data-action="orders"]'));
    expect(win.callsMade().map((c) => c.cmd)).toEqual(expect.arrayContaining(['conta_navegador_abrir', 'conta_navegador_posicoes', 'conta_navegador_ordens']));
    const rowsOf = (sel: string) => [...document.querySelectorAll(sel)];
    expect(rowsOf('.position-row')).toHaveLength(1); // the settled one stays folded
    expect(document.querySelector('.order-row')!.textContent).toContain('odd 2.50');
    expect(document.querySelector('.order-row')!.textContent).toContain('2/10');

    await click(engine, document.querySelector('.position-row'));
    const opened = win.callsMade().find((c) => c.cmd === 'open_ladder_window');
    expect(opened?.args).toMatchObject({ tokenId: 't1', title: 'Arsenal vs. Chelsea — Match Odds · Arsenal', oppTokenId: 't2', eventId: 'e1' });

    await click(engine, document.querySelector('.settled-header'));
    expect(rowsOf('.position-row.settled')).toHaveLength(1);

    await click(engine, document.querySelector('[data-action="cancel-order"]'));
    expect(win.callsMade().find((c) => c.cmd === 'conta_navegador_cancelar')?.args).toEqual({ orderId: '0xabc' });
  });

  it('says when the last reload failed and the list is the previous one', async () => {
    const events = world();
    await renderMarkets({ events, catalogue: { ...slice(events), falhou: true } });
    expect(document.querySelector('[data-failed]')).not.toBeNull();
  });
});
