// The virtualised tree of the markets list: one row per sport, league, game and market.
import { useVirtualizer } from '@tanstack/react-virtual';
import { memo, useCallback, useRef, useState, type KeyboardEvent, type MouseEvent } from 'react';
import { useStore } from 'zustand';
import { isMarketFavorite, marketStarTarget, type MarketFavorites } from '../../../lib/favorites';
import { currentLocale, useLang, useT } from '../../../lib/i18n';
import type { Catalogue } from '../../../lib/i18n/catalogue';
import { Icon } from '../../../lib/icons';
import type { LadderTarget } from '../../ladder/api/ladder-api';
import type { CatEvent, Market, Selection } from '../api/catalogue-api';
import { badgeText, clockText, formatVolumeShort, oddsText, sumMoney, volumeTooltip } from '../model/texts';
import type { GameNode, Row } from '../model/tree';
import { shownPrice, type LivePriceStore } from '../stores/live-prices';

export const kRowHeights: Readonly<Record<Row['kind'], number>> = {
  sport: 30,
  league: 28,
  game: 28,
  market: 34,
  summary: 24,
  'no-markets': 24,
};

export interface TreeActions {
  toggleGroup(key: string, name: string): void;
  toggleGame(key: string): void;
  starLeague(code: string): void;
  starGame(key: string): void;
  starMarket(gameKey: string, market: Market): void;
  retrySummaries(game: GameNode): void;
  openLadder(target: LadderTarget, at?: { x: number; y: number }): void;
}

/** The ladder target of a selection: its token, the opposite, and the title "<event> — <market> · <selection>". */
export function selectionTarget(event: CatEvent, s: Selection, marketName: string): LadderTarget {
  return {
    tokenId: s.clobId,
    title: `${event.titulo} — ${marketName} · ${s.label}`,
    oppTokenId: s.oppClobId,
    oppLabel: s.oppLabel,
    conditionId: s.conditionId,
    eventId: event.id,
  };
}

function Star({ on, title, onClick, kind }: { on: boolean; title: string; onClick: () => void; kind: string }) {
  return (
    <button
      type="button"
      className={`mk-star${on ? ' on' : ''}`}
      data-star={kind}
      aria-pressed={on}
      title={title}
      aria-label={title}
      onClick={(e) => {
        e.stopPropagation();
        onClick();
      }}
    >
      <Icon name="star" />
    </button>
  );
}

function OddsButton({ event, selection, marketName, prices, actions, text }: {
  event: CatEvent;
  selection: Selection;
  marketName: string;
  prices: LivePriceStore;
  actions: TreeActions;
  text: Catalogue;
}) {
  const token = selection.clobId;
  const live = useStore(prices.store, (s) => (token ? s.prices[token] : undefined));
  const flash = useStore(prices.store, (s) => (token ? s.flashes[token] : undefined));
  const label = selection.label || '?';
  if (!token)
    return (
      <button type="button" className="mk-odd unavailable" disabled data-token="" title={text.mercados.indisponivel}>
        <span className="mk-odd-label">{label}</span>
        <span className="mk-odd-price">—</span>
      </button>
    );
  const target = () => selectionTarget(event, selection, marketName);
  return (
    <button
      type="button"
      className={`mk-odd${flash ? ` flash-${flash}` : ''}`}
      data-token={token}
      data-flash={flash ?? ''}
      title={text.mercados.abrirLadderDe(label)}
      onClick={() => actions.openLadder(target())}
      onContextMenu={(e: MouseEvent) => {
        e.preventDefault();
        actions.openLadder(target(), { x: Math.round(e.screenX), y: Math.round(e.screenY) });
      }}
    >
      <span className="mk-odd-label">{label}</span>
      <span className="mk-odd-price">{oddsText(shownPrice(live, selection.price))}</span>
    </button>
  );
}

/** The league's image, or its sport's symbol when it has none or the image does not load. */
function LeagueIcon({ image, emoji }: { image: string; emoji: string }) {
  const [failed, setFailed] = useState(false);
  if (image && !failed) return <img className="mk-league-img" src={image} alt="" onError={() => setFailed(true)} />;
  return <span className="mk-emoji">{emoji || '🏆'}</span>;
}

function marketStarTitle(fav: MarketFavorites, market: Market, on: boolean, text: Catalogue): string {
  if (on) return text.mercados.tirarDosFavoritos;
  if (marketStarTarget(fav, market) === 'market') return text.mercados.favoritarMercado;
  const side = market.tipoId?.split('|')[2];
  if (side === 'home') return text.mercados.favoritarTipoDoLado(text.mercados.mandante);
  if (side === 'away') return text.mercados.favoritarTipoDoLado(text.mercados.visitante);
  return text.mercados.favoritarTipo;
}

/** A row that folds and unfolds by click, Enter or Space. */
const toggler = (open: boolean, toggle: () => void) => ({
  role: 'button',
  tabIndex: 0,
  'aria-expanded': open,
  onClick: toggle,
  onKeyDown: (e: KeyboardEvent) => {
    if (e.target !== e.currentTarget || (e.key !== 'Enter' && e.key !== ' ')) return;
    e.preventDefault();
    toggle();
  },
});

interface RowProps {
  row: Row;
  favorites: MarketFavorites;
  prices: LivePriceStore;
  actions: TreeActions;
  sportLabel: (id: string) => string;
  text: Catalogue;
  locale: string;
}

const sameList = <T,>(a: readonly T[], b: readonly T[]) => a === b || (a.length === b.length && a.every((x, i) => x === b[i]));
const sameGame = (a: GameNode, b: GameNode) =>
  a === b || (a.key === b.key && a.main === b.main && a.fav === b.fav && a.starred === b.starred && sameList(a.events, b.events));

/**
 * Whether two rows draw the same: the tree is rebuilt on every filter change, so its nodes are new objects while
 * most rows show the same events as before and need not be drawn again.
 */
export function sameRow(a: Row, b: Row): boolean {
  if (a === b) return true;
  if (a.kind !== b.kind || a.key !== b.key || ('depth' in a ? a.depth : 0) !== ('depth' in b ? b.depth : 0)) return false;
  switch (a.kind) {
    case 'sport': {
      const x = a.sport;
      const y = (b as typeof a).sport;
      return a.open === (b as typeof a).open && x.id === y.id && x.games === y.games && x.leagues.length === y.leagues.length;
    }
    case 'league': {
      const x = a.league;
      const y = (b as typeof a).league;
      return (
        a.open === (b as typeof a).open &&
        x.code === y.code &&
        x.name === y.name &&
        x.image === y.image &&
        x.emoji === y.emoji &&
        x.starred === y.starred &&
        x.fav === y.fav &&
        x.games.length === y.games.length
      );
    }
    case 'game':
      return a.open === (b as typeof a).open && sameGame(a.game, (b as typeof a).game);
    case 'market': {
      const y = b as typeof a;
      return a.item.market === y.item.market && a.item.event === y.item.event && a.game.key === y.game.key;
    }
    case 'summary': {
      const y = b as typeof a;
      return a.pending === y.pending && a.failed === y.failed && sameGame(a.game, y.game);
    }
    case 'no-markets':
      return true;
  }
}

const sameRowProps = (a: RowProps, b: RowProps) =>
  a.favorites === b.favorites &&
  a.prices === b.prices &&
  a.actions === b.actions &&
  a.sportLabel === b.sportLabel &&
  a.text === b.text &&
  a.locale === b.locale &&
  sameRow(a.row, b.row);

const RowView = memo(function RowView({ row, favorites, prices, actions, sportLabel, text, locale }: RowProps) {
  const indent = { paddingLeft: 8 + ('depth' in row ? row.depth : 0) * 16 };
  switch (row.kind) {
    case 'sport': {
      const { sport } = row;
      const label = sportLabel(sport.id);
      return (
        <div className="mk-row mk-sport" data-row="sport" data-key={sport.key} data-open={row.open} {...toggler(row.open, () => actions.toggleGroup(sport.key, label))}>
          <span className="mk-caret">{row.open ? '▾' : '▸'}</span>
          <span className="mk-name">{label}</span>
          <span className="mk-count">{text.mercados.ligasContagem(sport.leagues.length, sport.games)}</span>
        </div>
      );
    }
    case 'league': {
      const { league } = row;
      return (
        <div
          className="mk-row mk-league"
          style={indent}
          data-row="league"
          data-key={league.key}
          data-open={row.open}
          data-fav={league.fav}
          {...toggler(row.open, () => actions.toggleGroup(league.key, league.name))}
        >
          <span className="mk-caret">{row.open ? '▾' : '▸'}</span>
          {league.code === '__other__' ? null : (
            <Star kind="league" on={league.starred} title={league.starred ? text.mercados.tirarDosFavoritos : text.mercados.favoritarLiga} onClick={() => actions.starLeague(league.code)} />
          )}
          <LeagueIcon image={league.image} emoji={league.emoji} />
          <span className="mk-name">{league.name}</span>
          <span className="mk-count">{league.games.length}</span>
        </div>
      );
    }
    case 'game': {
      const { game } = row;
      const main = game.main;
      const start = main.inicioMs !== undefined ? new Date(main.inicioMs) : null;
      const money = sumMoney(game.events.map((e) => e.dinheiro));
      const live = main.tempo?.live === true;
      return (
        <div className="mk-row mk-game" style={indent} data-row="game" data-key={game.key} data-open={row.open} data-fav={game.fav} {...toggler(row.open, () => actions.toggleGame(game.key))}>
          <span className="mk-caret">{row.open ? '▾' : '▸'}</span>
          <Star kind="game" on={game.starred} title={game.starred ? text.mercados.tirarDosFavoritos : text.mercados.favoritarJogo} onClick={() => actions.starGame(game.key)} />
          <span className="mk-hora">{start && Number.isFinite(start.getTime()) ? clockText(start.getHours(), start.getMinutes()) : ''}</span>
          <span className="mk-name" title={main.titulo}>{main.titulo}</span>
          {live ? <span className="mk-live">{text.mercados.aoVivo}</span> : null}
          <span className="mk-volume" title={volumeTooltip(money, text, locale)}>{formatVolumeShort(money.volume)}</span>
          {!live && main.tempo ? <span className={`mk-badge tom-${main.tempo.tom}`}>{badgeText(main.tempo, text, locale)}</span> : null}
        </div>
      );
    }
    case 'market': {
      const { game, item } = row;
      const { market, event } = item;
      const on = isMarketFavorite(favorites, game.key, market);
      const name = market.nome || text.mercados.mercadoSemNome;
      return (
        <div className="mk-row mk-market" style={indent} data-row="market" data-key={market.key} data-fav={on}>
          <Star kind="market" on={on} title={marketStarTitle(favorites, market, on, text)} onClick={() => actions.starMarket(game.key, market)} />
          <span className="mk-name" title={name}>{name}</span>
          <span className="mk-volume" title={volumeTooltip(market.dinheiro ?? {}, text, locale)}>{formatVolumeShort(market.dinheiro?.volume)}</span>
          <span className="mk-odds">
            {market.selecoes.length === 0 ? (
              <span className="mk-faint">{text.mercados.semCotacoes}</span>
            ) : (
              market.selecoes.map((s, i) => (
                <OddsButton key={`${s.clobId}:${i}`} event={event} selection={s} marketName={name} prices={prices} actions={actions} text={text} />
              ))
            )}
          </span>
        </div>
      );
    }
    case 'summary':
      return row.failed ? (
        <div className="mk-row mk-note" style={indent} data-row="summary-failed">
          <span>{text.mercados.mercadosNaoVieram}</span>
          <button type="button" className="link" data-action="retry-markets" onClick={() => actions.retrySummaries(row.game)}>
            {text.mercados.tentarDeNovo}
          </button>
        </div>
      ) : (
        <div className="mk-row mk-note" style={indent} data-row="summary">
          {text.mercados.carregandoMercadosDoJogo(row.pending)}
        </div>
      );
    case 'no-markets':
      return (
        <div className="mk-row mk-note" style={indent} data-row="no-markets">
          {text.mercados.semMercados}
        </div>
      );
  }
}, sameRowProps);

export function MarketsTree({ rows, favorites, prices, actions, sportLabel }: {
  rows: Row[];
  favorites: MarketFavorites;
  prices: LivePriceStore;
  actions: TreeActions;
  sportLabel: (id: string) => string;
}) {
  const text = useT();
  const locale = currentLocale(useLang());
  const scrollRef = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: useCallback(() => scrollRef.current, []),
    estimateSize: useCallback((i: number) => kRowHeights[rows[i].kind], [rows]),
    getItemKey: useCallback((i: number) => rows[i].key, [rows]),
    overscan: 12,
  });
  return (
    <div className="mk-tree" ref={scrollRef} data-tree-scroll="">
      <div className="mk-tree-inner" style={{ height: virtualizer.getTotalSize() }}>
        {virtualizer.getVirtualItems().map((v) => (
          <div key={v.key} className="mk-slot" style={{ transform: `translateY(${v.start}px)`, height: v.size }}>
            <RowView row={rows[v.index]} favorites={favorites} prices={prices} actions={actions} sportLabel={sportLabel} text={text} locale={locale} />
          </div>
        ))}
      </div>
    </div>
  );
}
