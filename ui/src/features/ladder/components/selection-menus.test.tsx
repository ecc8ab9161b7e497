import { act, fireEvent, screen } from '@testing-library/react';
import { Refusal, type CommandHandler, type FakeEngine } from '../../../test/fake-engine';
import { kAddress, renderLadder, useLadderTestHooks } from './ladder-test-kit';

const kEvent = `${kAddress}&ev=ev1`;
const kMain = 'Flamengo x Palmeiras';

const sel = (label: string, clobId: string, price: unknown, opp = '', oppLabel = '') => ({ label, clobId, price, oppClobId: opp, oppLabel, conditionId: `c-${clobId}` });
const item = (eventId: string, key: string, grupo: string, nome: string, selecoes: unknown[], tipoId?: string) => ({
  eventId,
  mercado: { key, grupo, nome, ...(tipoId ? { tipoId } : {}), dinheiro: {}, selecoes },
});

/** The game: the window's token 123 is "Mais" of the 2.5 total. */
const kGame = {
  mainTitle: kMain,
  gameKey: 'fla-pal',
  itens: [
    item('ev2', 'tot25', 'totals', 'Total de Gols 2.5', [sel('Mais', '123', 0.55, '456', 'Menos'), sel('Menos', '456', '0.45', '123', 'Mais')], 'totals'),
    item('ev1', 'mo', 'match_odds', 'Resultado', [sel('Flamengo', 't1', 0.5), sel('Empate', 't2', 0.25), sel('Palmeiras', 't3', 0.3)]),
    item('ev3', 'hc15', 'handicap', 'Handicap -1.5', [sel('Flamengo -1.5', 'h1', 0.4, 'h2', 'Palmeiras +1.5'), sel('Palmeiras +1.5', 'h2', 0.6, 'h1', 'Flamengo -1.5')], 'spreads'),
    item('ev1', 'gol', 'who-knows', 'Primeiro gol', [sel('Flamengo', 'g1', 0.52)]),
  ],
};

const kUp = { tokenId: '789', title: `${kMain} — Total de Gols 3.5 · Mais`, oppTokenId: '790', oppLabel: 'Menos', conditionId: 'c-789', eventId: 'ev2' };

type Answer = unknown | (() => never);
const refuse = (): never => {
  throw new Refusal({ text: 'Evento não encontrado' });
};

/** Engine commands for the menus: the event's game, the neighbour lines, and the two window commands. */
function menuCommands(game: Answer = kGame, lines: { up?: unknown; down?: unknown } = {}): Record<string, CommandHandler> {
  return {
    catalogo_evento: () => (typeof game === 'function' ? (game as () => never)() : game),
    catalogo_linha: (args) => ({ alvo: (args.passo === 1 ? lines.up : lines.down) ?? null }),
    switch_ladder_window: (args) => `/ladder?token=${String(args.tokenId)}&popup=true&title=${encodeURIComponent(String(args.title))}&ev=${String(args.eventId)}`,
    open_ladder_window: () => ({ label: 'ladder-9', opened: true }),
    window_set_size: () => null,
  };
}

const calls = (engine: FakeEngine, cmd: string) => engine.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const menu = (part: string) => document.querySelector<HTMLElement>(`[data-part="${part}"]`);
const rows = (part: string) =>
  [...menu(part)!.querySelectorAll<HTMLButtonElement>('.lw-popmenu-row')].map((b) => [b.textContent, b.dataset.current === 'true', b.disabled]);
const notes = (part: string) => [...menu(part)!.querySelectorAll('[data-note]')].map((n) => `${n.getAttribute('data-note')}: ${n.textContent}`);

async function openSelectionMenu(engine: FakeEngine) {
  act(() => screen.getByRole('button', { name: 'FT Mais 2.5' }).click());
  await act(() => engine.flush());
}

async function openMarketsMenu(engine: FakeEngine, on: 'title' | 'name' = 'title') {
  const target = on === 'title' ? document.querySelector('[data-part="title-text"]')! : screen.getByRole('button', { name: 'FT Mais 2.5' });
  fireEvent.contextMenu(target, { clientX: 10, clientY: 20 });
  await act(() => engine.flush());
}

useLadderTestHooks();

describe('the ladder menus without an event', () => {
  it('show a plain name, no arrows, and ask the engine nothing', async () => {
    const { engine } = await renderLadder(kAddress, {}, menuCommands());
    expect(screen.queryByRole('button', { name: 'FT Mais 2.5' })).toBeNull();
    expect(document.querySelector('[data-part="line-arrows"]')).toBeNull();
    fireEvent.contextMenu(document.querySelector('[data-part="title-text"]')!);
    await act(() => engine.flush());
    expect([menu('markets-menu'), calls(engine, 'catalogo_evento'), calls(engine, 'catalogo_linha')]).toEqual([null, [], []]);
  });
});

describe('the selection menu', () => {
  it('shows "carregando…" until the game arrives, then the window market with its odds, the current one marked', async () => {
    const { engine } = await renderLadder(kEvent, {}, menuCommands());
    act(() => screen.getByRole('button', { name: 'FT Mais 2.5' }).click());
    expect(notes('selection-menu')).toEqual(['loading: carregando…']);
    await act(() => engine.flush());
    expect(calls(engine, 'catalogo_evento')).toEqual([{ eventId: 'ev1' }]);
    expect(rows('selection-menu')).toEqual([
      ['Mais1.82', true, false],
      ['Menos2.22', false, false],
    ]);
    expect(notes('selection-menu')).toEqual([]);
  });

  it.each([
    ['a failed lookup', refuse, ['failed: não foi possível carregar'], []],
    ['a market with only this selection', { ...kGame, itens: [item('ev2', 'tot25', 'totals', 'Total', [sel('Mais', '123', 0.55)])] }, ['none: sem outras seleções'], [['Mais1.82', true, false]]],
    ['a game without the window token', { ...kGame, itens: [kGame.itens[1]] }, ['none: sem outras seleções'], []],
  ])('with %s says so', async (_name, game, shownNotes, shownRows) => {
    const { engine } = await renderLadder(kEvent, {}, menuCommands(game));
    await openSelectionMenu(engine);
    expect([notes('selection-menu'), rows('selection-menu')]).toEqual([shownNotes, shownRows]);
  });

  it.each([
    ['click', 'switch_ladder_window'],
    ['right-click', 'open_ladder_window'],
  ] as const)('on a %s of another selection calls %s with its target and closes', async (how, command) => {
    const { engine } = await renderLadder(kEvent, {}, menuCommands());
    await openSelectionMenu(engine);
    const other = menu('selection-menu')!.querySelector<HTMLElement>('[data-token="456"]')!;
    act(() => (how === 'click' ? other.click() : void fireEvent.contextMenu(other)));
    await act(() => engine.flush());
    const target = { tokenId: '456', title: `${kMain} — Total de Gols 2.5 · Menos`, oppTokenId: '123', oppLabel: 'Mais', conditionId: 'c-456', eventId: 'ev2' };
    expect([calls(engine, 'switch_ladder_window'), calls(engine, 'open_ladder_window')]).toEqual(
      command === 'switch_ladder_window' ? [[target], []] : [[], [target]],
    );
    expect(menu('selection-menu')).toBeNull();
    const token = new URLSearchParams(window.location.search).get('token');
    expect(token).toBe(command === 'switch_ladder_window' ? '456' : '123');
  });

  it('does nothing on a click of the current selection', async () => {
    const { engine } = await renderLadder(kEvent, {}, menuCommands());
    await openSelectionMenu(engine);
    act(() => menu('selection-menu')!.querySelector<HTMLElement>('[data-token="123"]')!.click());
    await act(() => engine.flush());
    expect([calls(engine, 'switch_ladder_window'), menu('selection-menu') !== null]).toEqual([[], true]);
  });

  it.each([
    ['Escape', () => fireEvent.keyDown(window, { key: 'Escape' })],
    ['a press outside', () => fireEvent.pointerDown(document.querySelector('[data-part="grid"]')!)],
  ])('closes on %s', async (_name, close) => {
    const { engine } = await renderLadder(kEvent, {}, menuCommands());
    await openSelectionMenu(engine);
    fireEvent.pointerDown(menu('selection-menu')!.querySelector('[data-token="456"]')!);
    expect(menu('selection-menu')).not.toBeNull();
    act(close);
    expect(menu('selection-menu')).toBeNull();
  });

  it('closing with Escape does not run a shortcut bound to Escape', async () => {
    const shortcuts = JSON.stringify({ keys: { cancelAll: 'Escape' } });
    const { engine } = await renderLadder(kEvent, { velkor_ladder_shortcuts: shortcuts }, { ...menuCommands(), ladder_cancel_all: () => null });
    act(() => void fireEvent.keyDown(document.body, { key: 'Escape' }));
    await act(() => engine.flush());
    expect(calls(engine, 'ladder_cancel_all')).toHaveLength(1);
    await openSelectionMenu(engine);
    act(() => void fireEvent.keyDown(document.body, { key: 'Escape' }));
    await act(() => engine.flush());
    expect([menu('selection-menu'), calls(engine, 'ladder_cancel_all')]).toEqual([null, [{}]]);
  });
});

describe('the line arrows', () => {
  const arrow = (dir: 'up' | 'down') => document.querySelector<HTMLButtonElement>(`[data-action="line-${dir}"]`)!;
  const orderRow = { id: 'o1', isOpp: false, isLay: false, side: 'BUY', price: 0.5, ladderPrice: 0.5, remaining: 5 };

  it('ask both directions and disable the one without a neighbour (a malformed answer is none)', async () => {
    const { engine } = await renderLadder(kEvent, {}, menuCommands(kGame, { up: kUp, down: { tokenId: 5, title: 'x' } }));
    expect(calls(engine, 'catalogo_linha')).toEqual([
      { eventId: 'ev1', tokenId: '123', passo: 1 },
      { eventId: 'ev1', tokenId: '123', passo: -1 },
    ]);
    expect([arrow('up').disabled, arrow('up').title, arrow('down').disabled, arrow('down').title]).toEqual([
      false,
      'Linha maior: FT Mais 3.5',
      true,
      'Não há linha menor neste mercado',
    ]);
  });

  it('stay disabled when the lookup fails', async () => {
    const { engine } = await renderLadder(kEvent, {}, { ...menuCommands(), catalogo_linha: refuse });
    await act(() => engine.flush());
    expect([arrow('up').disabled, arrow('down').disabled, arrow('up').title]).toEqual([true, true, 'não foi possível carregar']);
  });

  // Presses of the arrows; "wait N" lets N ms pass.
  it.each([
    ['one press without orders or a position', 1, {}, ['up'], null],
    ['one press with an open order only warns', 0, { ordens: { lido: true, rows: [orderRow] } }, ['up'], 'Trocar para FT Mais 3.5? 1 ordem aberta e nenhuma posição continuam valendo nesta linha. Aperte de novo em 3s pra trocar.'],
    ['two presses within 3 s with an order', 1, { ordens: { lido: true, rows: [orderRow] } }, ['up', 'wait 2999', 'up'], null],
    ['two presses 3 s apart with a position', 0, { conta: { hasPosition: true } }, ['up', 'wait 3000', 'up'], 'Trocar para FT Mais 3.5? 0 ordens abertas e sua posição continuam valendo nesta linha. Aperte de novo em 3s pra trocar.'],
    ['presses of different arrows with a position', 0, { conta: { hasPosition: true } }, ['down', 'up'], null],
  ] as const)('%s: %i switch(es)', async (_name, switches, slices, presses, notice) => {
    const { engine } = await renderLadder(kEvent, {}, menuCommands(kGame, { up: kUp, down: { ...kUp, tokenId: '700', title: `${kMain} — Total de Gols 1.5 · Mais` } }), slices);
    for (const step of presses) {
      if (step.startsWith('wait')) act(() => void vi.advanceTimersByTime(Number(step.split(' ')[1])));
      else act(() => arrow(step as 'up' | 'down').click());
      await act(() => engine.flush());
    }
    expect(calls(engine, 'switch_ladder_window').length).toBe(switches);
    if (switches) expect(new URLSearchParams(window.location.search).get('token')).toBe('789');
    if (notice) expect(screen.getByRole('status').textContent).toBe(notice);
  });
});

describe('the markets menu', () => {
  const headings = () => [...menu('markets-menu')!.querySelectorAll('.lw-popmenu-group')].map((g) => [g.getAttribute('data-group'), g.querySelector('.lw-popmenu-heading')!.textContent]);
  const markets = () => [...menu('markets-menu')!.querySelectorAll('[data-market]')].map((m) => m.getAttribute('data-market'));
  const showAll = () => menu('markets-menu')!.querySelector<HTMLElement>('[data-action="show-all-markets"]');
  const favourites = (record: object) => ({ velkor_market_favorites: JSON.stringify(record) });
  const soFavoritos = { velkor_ladder_layout: JSON.stringify({ menuSoFavoritos: true }) };

  it('opens on a right-click of the title or the name with every market under its heading and the hint', async () => {
    for (const on of ['title', 'name'] as const) {
      const { engine, view } = await renderLadder(kEvent, {}, menuCommands());
      await openMarketsMenu(engine, on);
      expect(headings()).toEqual([
        ['match_odds', 'Vencedor / Match Odds'],
        ['handicap', 'Handicap / Spreads'],
        ['totals', 'Totais (Over/Under)'],
        ['other', 'Outros Mercados'],
      ]);
      expect(markets()).toEqual(['mo', 'hc15', 'tot25', 'gol']);
      expect(notes('markets-menu')).toEqual(['hint: clique: troca nesta · direito: janela nova']);
      expect([showAll(), rows('markets-menu').filter(([, current]) => current)]).toEqual([null, [['Mais1.82', true, false]]]);
      view.unmount();
    }
  });

  it('switches on a click, opens a new window on a right-click, and does nothing on the current selection', async () => {
    const { engine } = await renderLadder(kEvent, {}, menuCommands());
    await openMarketsMenu(engine);
    act(() => menu('markets-menu')!.querySelector<HTMLElement>('[data-token="123"]')!.click());
    await act(() => engine.flush());
    fireEvent.contextMenu(menu('markets-menu')!.querySelector('[data-token="h1"]')!);
    await act(() => engine.flush());
    expect(calls(engine, 'open_ladder_window')).toEqual([
      { tokenId: 'h1', title: `${kMain} — Handicap -1.5 · Flamengo -1.5`, oppTokenId: 'h2', oppLabel: 'Palmeiras +1.5', conditionId: 'c-h1', eventId: 'ev3' },
    ]);
    await openMarketsMenu(engine);
    act(() => menu('markets-menu')!.querySelector<HTMLElement>('[data-token="t2"]')!.click());
    await act(() => engine.flush());
    expect(calls(engine, 'switch_ladder_window').map((a) => a.tokenId)).toEqual(['t2']);
    expect(new URLSearchParams(window.location.search).get('token')).toBe('t2');
  });

  it.each([
    ['a market of this game and a type', { markets: { 'fla-pal::mo': Date.now() }, types: ['spreads'] }, ['mo', 'hc15'], []],
    ['a market of another game only', { markets: { 'outro::mo': Date.now() } }, [], ['no-favourites: Nenhum mercado favoritado neste jogo.']],
    ['an expired star only', { markets: { 'fla-pal::mo': Date.now() - 4320 * 60_000 } }, [], ['no-favourites: Nenhum mercado favoritado neste jogo.']],
  ])('with favourites only and %s lists those, then shows all on the last entry', async (_name, record, shown, shownNotes) => {
    const { engine } = await renderLadder(kEvent, { ...soFavoritos, ...favourites(record) }, menuCommands());
    await openMarketsMenu(engine);
    expect([markets(), notes('markets-menu').slice(1), showAll()?.textContent]).toEqual([shown, shownNotes, 'Mostrar todos os mercados (4)']);
    act(() => showAll()!.click());
    expect([markets(), showAll()]).toEqual([['mo', 'hc15', 'tot25', 'gol'], null]);
  });

  it.each([
    ['an empty game', { ...kGame, itens: [] }, 'empty: nenhum mercado aberto'],
    ['a failed lookup', refuse, 'failed: Não foi possível carregar os mercados'],
  ])('with %s says so', async (_name, game, note) => {
    const { engine } = await renderLadder(kEvent, soFavoritos, menuCommands(game));
    await openMarketsMenu(engine);
    expect([notes('markets-menu'), showAll(), calls(engine, 'switch_ladder_window')]).toEqual([['hint: clique: troca nesta · direito: janela nova', note], null, []]);
  });

  it('shows a malformed answer as unavailable without breaking the window', async () => {
    const bad = {
      mainTitle: 42,
      gameKey: null,
      itens: [
        null,
        { eventId: 'ev1' },
        item('ev1', 'vazio', 'totals', 'Sem seleções', []),
        item('ev1', 'absurdo', 'match_odds', 'Absurdo', [sel('Sete', 'a1', 7), sel('Texto', 'a2', 'abc'), sel('Zero', 'a3', 0), sel('Negativo', 'a4', -1), sel('Sem token', '', 0.5), 'lixo']),
        { eventId: 'ev1', mercado: { key: 'x', selecoes: 'nada' } },
      ],
    };
    const { engine } = await renderLadder(kEvent, {}, menuCommands(bad));
    await openMarketsMenu(engine);
    expect(rows('markets-menu')).toEqual([
      ['Sete—', false, false],
      ['Texto—', false, false],
      ['Zero—', false, false],
      ['Negativo—', false, false],
      ['Sem token2.00', false, true],
    ]);
    expect(notes('markets-menu').slice(1)).toEqual(['no-selections: sem seleções disponíveis', 'no-selections: sem seleções disponíveis']);
    act(() => menu('markets-menu')!.querySelector<HTMLElement>('[data-token=""]')!.click());
    await act(() => engine.flush());
    expect(calls(engine, 'switch_ladder_window')).toEqual([]);
    await openSelectionMenu(engine);
    expect(notes('selection-menu')).toEqual(['none: sem outras seleções']);
    expect(screen.getByRole('button', { name: 'FT Mais 2.5' })).toBeTruthy();
  });
});
