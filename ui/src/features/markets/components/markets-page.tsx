import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { invoke, useSlice } from '../../../bridge';
import { LangButtons } from '../../../components/lang-switch';
import { toggleGame, toggleLeague, toggleMarket, useFavorites } from '../../../lib/favorites';
import { currentLocale, t, useLang, useT } from '../../../lib/i18n';
import { ExternalLink } from '../../../lib/external-link';
import { Icon } from '../../../lib/icons';
import { isPaletteActive, kLadderPalettes, kMarketsPalettes, ladderSkinPrefs, marketsSkinPrefs, useMarketsSkin, useMarketsSkinStyle } from '../../../lib/ladder-settings';
import { navigate } from '../../../lib/router';
import { ExchangeIndicator, RegionIndicator } from '../../../lib/status';
import { toastError } from '../../../lib/toast';
import { openLadderWindow, type LadderTarget } from '../../ladder/api/ladder-api';
import {
  catalogueComplete,
  catalogueOdds,
  catalogueOpen,
  catalogueRefresh,
  catalogueSearch,
  kCatalogueSlice,
  kOddsSlice,
  type CatalogueSlice,
  type OddsSlice,
} from '../api/catalogue-api';
import type { CategoryId } from '../model/categories';
import { chooseCategory, chooseTime, chosenEvents, eventsInOrder, searchActive, searchEvents, searchRemote, type FilterChoice, type TimeFilterId } from '../model/events';
import { buildTree, scopeTree, sortSports, summaryEvents, treeRows, type GameNode, type SortMode } from '../model/tree';
import { prepareFormats } from '../model/texts';
import { createLivePrices, type LivePriceStore } from '../stores/live-prices';
import { sortPrefs } from '../stores/sort-prefs';
import type { AccountSlice } from '../api/account-api';
import { BalanceChip, OrdersPanel, PositionsPanel, useMarketsAccount } from './account-panels';
import { MarketsToolbar } from './markets-toolbar';
import { MarketsTree, type TreeActions } from './markets-tree';
import { UpdatePrompt } from './update-prompt';
import './markets.css';

export const kRemoteSearchMs = 350;
/** Live odds follow the tokens of this many events at the top of the list. */
export const kLiveOddsEvents = 30;

const warn = (what: string) => (e: unknown) => console.warn(`[mercados] ${what}:`, e);

const darkPalette = <T extends { id: string; colors: object }>(list: readonly T[]) => list.find((p) => p.id === 'escuro')!.colors;

/** The dark-palette switch: on when the list wears exactly the dark palette; it dresses the list and the ladders. */
function DarkSwitch() {
  const text = useT();
  const { colors } = useMarketsSkin().value;
  const dark = isPaletteActive(colors, darkPalette(kMarketsPalettes));
  const flip = () => {
    marketsSkinPrefs.save({ colors: dark ? {} : { ...darkPalette(kMarketsPalettes) } });
    ladderSkinPrefs.save({ ...ladderSkinPrefs.read(), colors: dark ? {} : { ...darkPalette(kLadderPalettes) } });
  };
  const title = dark ? text.mercados.voltarAoClaro : text.mercados.escurecer;
  return (
    <button type="button" data-action="dark" aria-pressed={dark} title={title} aria-label={title} onClick={flip}>
      {dark ? '☾' : '☀'}
    </button>
  );
}

/** Logout: the signing key is cleared, then the start gate leads to the settings page. */
function logout() {
  invoke('clear_signing_key', {}).then(
    () => navigate('/'),
    (e: unknown) => toastError(t().mercados.sair, e),
  );
}

/** The maker's community chat and social page, opened in the user's browser; nothing until their addresses arrive. */
function CommunityLinks() {
  const text = useT();
  const [links, setLinks] = useState<{ chat: string; social: string } | null>(null);
  useEffect(() => {
    invoke<{ chat: string; social: string }>('community_links', {}).then(setLinks, () => setLinks(null));
  }, []);
  if (!links) return null;
  return (
    <>
      <ExternalLink href={links.chat} className="button" action="chat">
        {text.mercados.discord}
      </ExternalLink>
      <ExternalLink href={links.social} className="button" action="social">
        {text.mercados.x}
      </ExternalLink>
    </>
  );
}

/** The markets browser's title bar. */
function MarketsTitleBar({ account }: { account: AccountSlice }) {
  const text = useT();
  return (
    <header className="title-bar markets-title-bar">
      <h1>{text.mercados.titulo}</h1>
      <div className="title-bar-status">
        <ExchangeIndicator />
        <RegionIndicator openByItself />
      </div>
      <div className="title-bar-tools">
        <UpdatePrompt openOrders={account.ordens?.length ?? 0} />
        <BalanceChip account={account} />
        <CommunityLinks />
        <LangButtons />
        <DarkSwitch />
        <button type="button" data-action="settings" title={text.mercados.configuracoes} onClick={() => navigate('/settings')}>
          <Icon name="settings" /> {text.mercados.configuracoes}
        </button>
        <button type="button" data-action="logout" onClick={logout}>
          {text.mercados.sair}
        </button>
      </div>
    </header>
  );
}

/** Feeds the live price store from the "odds" slice (apart from the page, so a price never redraws the whole tree). */
function OddsFeed({ prices }: { prices: LivePriceStore }) {
  const odds = useSlice<OddsSlice>(kOddsSlice);
  useEffect(() => {
    if (odds && typeof odds === 'object') prices.setPrices(odds);
  }, [odds, prices]);
  return null;
}

/** Live odds: sends the token set of the list's first events whenever that set changes, and [] on leaving. */
function useLiveOddsTokens(tokens: string[]) {
  const sent = useRef('');
  const key = useMemo(() => [...new Set(tokens)].sort().join(' '), [tokens]);
  useEffect(() => {
    if (key === sent.current) return;
    sent.current = key;
    catalogueOdds(key === '' ? [] : key.split(' ')).catch(warn('odds'));
  }, [key]);
  useEffect(
    () => () => {
      if (sent.current !== '') catalogueOdds([]).catch(warn('odds'));
      sent.current = '';
    },
    [],
  );
}

export function MarketsPage() {
  const skinVars = useMarketsSkinStyle();
  const text = useT();
  const lang = useLang();
  const slice = useSlice<CatalogueSlice>(kCatalogueSlice);
  const account = useMarketsAccount();
  const [positionsOpen, setPositionsOpen] = useState(false);
  const [ordersOpen, setOrdersOpen] = useState(false);
  const favorites = useFavorites();
  const sortBinding = sortPrefs.use();
  const sort = sortBinding.value.mode;
  const [choice, setChoice] = useState<FilterChoice>({ category: 'all', time: 'today', remembered: null });
  const [search, setSearch] = useState('');
  const [favoritesOnly, setFavoritesOnly] = useState(false);
  const [groups, setGroups] = useState<ReadonlyMap<string, string>>(new Map());
  const [games, setGames] = useState<ReadonlySet<string>>(new Set());
  const [scope, setScope] = useState<ReadonlyMap<string, string> | null>(null);
  const prices = useMemo(createLivePrices, []);

  useEffect(() => {
    catalogueOpen().catch(warn('catálogo'));
    return () => prices.reset();
  }, [prices]);


  // Remote search 350 ms after the text last changed; a text under three characters clears the remote finds.
  const remoteSent = useRef(false);
  useEffect(() => {
    const trimmed = search.trim();
    if (!searchRemote(search)) {
      if (remoteSent.current) catalogueSearch('').catch(warn('busca'));
      remoteSent.current = false;
      return;
    }
    const timer = setTimeout(() => {
      remoteSent.current = true;
      catalogueSearch(trimmed).catch(warn('busca'));
    }, kRemoteSearchMs);
    return () => clearTimeout(timer);
  }, [search]);

  // The rows' formatters are built while the page idles rather than on the first keystroke that shows games.
  useEffect(() => {
    const locale = currentLocale(lang);
    if (typeof requestIdleCallback !== 'function') return prepareFormats(locale);
    const id = requestIdleCallback(() => prepareFormats(locale));
    return () => cancelIdleCallback(id);
  }, [lang]);

  const loading = slice == null || slice.carregando === true;
  const events = useMemo(() => eventsInOrder(slice), [slice]);
  // The category and time filter change seldom; a keystroke only narrows what they chose.
  const chosen = useMemo(() => chosenEvents(events, choice.category, choice.time), [events, choice.category, choice.time]);
  const filtered = useMemo(() => searchEvents(chosen, search), [chosen, search]);

  const collator = useMemo(() => new Intl.Collator(currentLocale(lang), { sensitivity: 'base', numeric: true }), [lang]);
  const sportLabel = useCallback((id: string) => (text.esportes as Record<string, string>)[id] ?? text.esportes.other, [text]);
  const sportsCategory = choice.category === 'sports';
  const whole = useMemo(() => {
    const tree = buildTree(filtered, { favorites, sort, sportsCategory, favoritesOnly, collator, otherName: text.mercados.outrosMercados });
    return { tree, sports: tree.sports ? sortSports(tree.sports, sort, sportLabel, collator) : null };
  }, [filtered, favorites, sort, sportsCategory, favoritesOnly, collator, text, sportLabel]);

  const searching = searchActive(search);
  const scoped = searching && scope !== null && scope.size > 0;
  const shown = useMemo(() => (scoped ? scopeTree(whole.tree, whole.sports, new Set(scope!.keys())) : whole), [scoped, scope, whole]);
  const rows = useMemo(
    () => treeRows(shown.tree, shown.sports, { groups: new Set(groups.keys()), games, searching, scoped, favorites, favoritesOnly }),
    [shown, groups, games, searching, scoped, favorites, favoritesOnly],
  );

  useLiveOddsTokens(
    useMemo(() => filtered.slice(0, kLiveOddsEvents).flatMap((e) => e.mercados.flatMap((m) => m.selecoes.map((s) => s.clobId).filter((t) => t !== ''))), [filtered]),
  );

  // Summary events of the open games are completed once each (again after "Tentar de novo").
  const asked = useRef(new Set<string>());
  useEffect(() => {
    const ids: string[] = [];
    for (const row of rows)
      if (row.kind === 'summary' && !row.failed)
        for (const e of summaryEvents(row.game)) if (!asked.current.has(e.id)) ids.push(e.id);
    if (!ids.length) return;
    for (const id of ids) asked.current.add(id);
    catalogueComplete(ids).catch(warn('resumos'));
  }, [rows]);

  const onSearch = (next: string) => {
    if (!searchActive(search) && searchActive(next)) {
      const kind = sportsCategory ? 'sport:' : 'league:';
      const open = new Map([...groups].filter(([key]) => key.startsWith(kind)));
      setScope(open.size ? open : null);
    } else if (!searchActive(next)) setScope(null);
    setSearch(next);
  };
  const onCategory = (category: CategoryId) => {
    if (category === choice.category) return;
    setChoice(chooseCategory(choice, category));
    setGroups(new Map());
    setScope(null);
  };
  const searchWhole = () => {
    setGroups(new Map());
    setScope(null);
  };

  // One set of actions for the page's life, so the memoised rows never redraw because of them.
  const actions = useMemo<TreeActions>(
    () => ({
      toggleGroup(key, name) {
        setGroups((groups) => {
          const next = new Map(groups);
          if (next.has(key)) next.delete(key);
          else next.set(key, name);
          return next;
        });
      },
      toggleGame(key) {
        setGames((games) => {
          const next = new Set(games);
          if (next.has(key)) next.delete(key);
          else next.add(key);
          return next;
        });
      },
      starLeague: (code) => toggleLeague(code),
      starGame: (key) => toggleGame(key),
      starMarket: (gameKey, market) => toggleMarket(gameKey, market),
      retrySummaries(game: GameNode) {
        const ids = summaryEvents(game).map((e) => e.id);
        for (const id of ids) asked.current.add(id);
        catalogueComplete(ids).catch(warn('resumos'));
      },
      openLadder(target: LadderTarget, at) {
        openLadderWindow(target, at).catch(warn('ladder'));
      },
    }),
    [],
  );

  const categoryText = text.categorias[choice.category];
  const scopeNames = scope ? [...scope.values()] : [];
  const scopeText = scopeNames.length <= 2 ? scopeNames.join(' · ') : text.mercados.gruposContagem(scopeNames.length);
  const searchWholeButton = (
    <button type="button" data-action="search-whole" title={text.mercados.fecharGrupos(categoryText)} onClick={searchWhole}>
      {text.mercados.buscarEm(categoryText)}
    </button>
  );

  let body;
  if (loading) body = <div className="mk-empty" data-empty="loading">{text.mercados.carregando}</div>;
  else if (rows.length > 0)
    body = <MarketsTree rows={rows} favorites={favorites} prices={prices} actions={actions} sportLabel={sportLabel} />;
  else if (favoritesOnly) {
    const anyStar = favorites.leagues.length > 0 || Object.keys(favorites.games).length > 0 || Object.keys(favorites.markets).length > 0;
    body = anyStar ? (
      <div className="mk-empty" data-empty="favorites">
        <p>{text.mercados.semFavoritosNestaLista}</p>
        <p className="help">{text.mercados.semFavoritosNestaListaDetalhe}</p>
      </div>
    ) : favorites.types.length > 0 ? (
      <div className="mk-empty" data-empty="types-only">
        <p>{text.mercados.soTiposMarcados}</p>
        <p className="help">{text.mercados.soTiposMarcadosDetalhe}</p>
      </div>
    ) : (
      <div className="mk-empty" data-empty="no-favorites">
        <p>{text.mercados.nenhumFavoritoAinda}</p>
        <p className="help">
          {text.mercados.nenhumFavoritoAindaDetalhe1} <span className="mk-star on"><Icon name="star" /></span> {text.mercados.nenhumFavoritoAindaDetalhe2}
        </p>
      </div>
    );
  } else if (scoped && whole.tree.gameCount > 0)
    body = (
      <div className="mk-empty" data-empty="scoped">
        <p>{text.mercados.nadaEncontradoEm(scopeText)}</p>
        <p>{text.mercados.masHa(whole.tree.gameCount)}</p>
        {searchWholeButton}
      </div>
    );
  else body = <div className="mk-empty" data-empty="nothing">{text.mercados.nadaEncontrado}</div>;

  return (
    <main data-page="markets" className="markets-page" style={skinVars}>
      <MarketsTitleBar account={account} />
      <OddsFeed prices={prices} />
      <MarketsToolbar
        category={choice.category}
        onCategory={onCategory}
        favoritesOnly={favoritesOnly}
        onFavoritesOnly={setFavoritesOnly}
        search={search}
        onSearch={onSearch}
        sort={sort}
        onSort={(mode: SortMode) => sortBinding.update({ mode })}
        time={choice.time}
        onTime={(time: TimeFilterId) => setChoice(chooseTime(choice, time))}
        loading={loading || slice?.maisChegando === true}
        onRefresh={() => catalogueRefresh().catch(warn('atualizar'))}
        positions={positionsOpen}
        onPositions={setPositionsOpen}
        orders={ordersOpen}
        onOrders={setOrdersOpen}
      />
      {slice?.falhou ? (
        <div className="mk-more mk-failed" data-failed="">
          {text.mercados.listaAnterior}
        </div>
      ) : null}
      {!loading && slice?.maisChegando ? <div className="mk-more" data-more="">{text.mercados.chegandoMais}</div> : null}
      {scoped && rows.length > 0 ? (
        <div className="mk-scope" data-scope="">
          <span>{text.mercados.buscandoEm}</span> <strong>{scopeText}</strong> {searchWholeButton}
        </div>
      ) : null}
      <div className="mk-body">
        <img className="mk-logo" src="./velkor.svg" alt="" aria-hidden="true" />
        {body}
        {positionsOpen || ordersOpen ? (
          <aside className="mk-account">
            {positionsOpen ? <PositionsPanel account={account} /> : null}
            {ordersOpen ? <OrdersPanel account={account} /> : null}
          </aside>
        ) : null}
      </div>
      <footer className="mk-footer">
        <span data-wallet="">{account.carteira ?? text.mercados.carteira}</span>
        <span data-count="games">{text.mercados.jogosContagem(shown.tree.gameCount)}</span>
      </footer>
    </main>
  );
}
