// The menus of a ladder window with an event: the selection menu, the line arrows and the markets menu.
import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { useFavorites } from '../../../lib/favorites';
import { useT } from '../../../lib/i18n';
import { toast } from '../../../lib/toast';
import { oddsText } from '../../markets/model/texts';
import { catalogoEvento, catalogoLinha, type LadderTarget } from '../api/ladder-api';
import { contaNow, ordensNow } from '../stores/account';
import {
  favouriteItems,
  groupItems,
  isOpenable,
  itemOfToken,
  readEventMarkets,
  targetOf,
  type EventMarkets,
  type GameItem,
  type Selection,
} from '../stores/event-markets';
import { selectionLabel } from '../stores/selection-label';

/** How long the first press of a line arrow waits for the second while the window has orders or a position. */
export const kLineConfirmMs = 3000;

export interface MenuActions {
  /** Switches this window to the target. */
  onSwitch(target: LadderTarget): void;
  /** Opens the target in a new window. */
  onOpen(target: LadderTarget): void;
}

export interface MenuPlace {
  x: number;
  y: number;
}

type Load = { state: 'loading' } | { state: 'failed' } | { state: 'ready'; game: EventMarkets };

/** The event's game, asked once per mount. */
function useEventMarkets(eventId: string): Load {
  const [load, setLoad] = useState<Load>({ state: 'loading' });
  useEffect(() => {
    let live = true;
    setLoad({ state: 'loading' });
    catalogoEvento(eventId).then(
      (raw) => live && setLoad({ state: 'ready', game: readEventMarkets(raw) }),
      (e: unknown) => {
        console.warn('[ladder] mercados do evento:', e);
        if (live) setLoad({ state: 'failed' });
      },
    );
    return () => {
      live = false;
    };
  }, [eventId]);
  return load;
}

const kMenuWidth = 220;

/** A menu at a point of the window that closes on a press outside it or on Escape. */
function MenuShell({ at, part, onClose, children }: { at: MenuPlace; part: string; onClose(): void; children: ReactNode }) {
  const box = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    const press = (e: Event) => {
      if (!box.current?.contains(e.target as Node)) close.current();
    };
    // Escape closes the menu and reaches no shortcut of the window.
    const key = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.stopPropagation();
      e.preventDefault();
      close.current();
    };
    document.addEventListener('pointerdown', press, true);
    window.addEventListener('keydown', key, true);
    return () => {
      document.removeEventListener('pointerdown', press, true);
      window.removeEventListener('keydown', key, true);
    };
  }, []);
  const left = Math.max(0, Math.min(at.x, window.innerWidth - kMenuWidth));
  return createPortal(
    <div ref={box} role="menu" className="lw-menu lw-popmenu" data-part={part} data-no-drag style={{ left, top: at.y }} onContextMenu={(e) => e.preventDefault()}>
      {children}
    </div>,
    document.body,
  );
}

function Note({ kind, children }: { kind: string; children: ReactNode }) {
  return (
    <div className="lw-popmenu-note" data-note={kind}>
      {children}
    </div>
  );
}

interface RowProps extends MenuActions {
  item: GameItem;
  selection: Selection;
  current: boolean;
  onDone(): void;
}

/** One selection with its odds: a click switches this window, a right-click opens a new one; the current one stays. */
function SelectionRow({ item, selection, current, onSwitch, onOpen, onDone }: RowProps) {
  const text = useT();
  const openable = isOpenable(selection);
  const onClick = () => {
    if (current || !openable) return;
    onDone();
    onSwitch(targetOf(item, selection));
  };
  const onContextMenu = (e: ReactMouseEvent) => {
    e.preventDefault();
    if (!openable) return;
    onDone();
    onOpen(targetOf(item, selection));
  };
  return (
    <button
      type="button"
      role="menuitem"
      className="lw-menu-item lw-popmenu-row"
      data-token={selection.clobId}
      data-current={current || undefined}
      aria-current={current || undefined}
      disabled={!openable}
      title={current ? text.ladder.selecaoDestaJanela : text.ladder.trocaNestaJanela(selection.label)}
      onClick={onClick}
      onContextMenu={onContextMenu}
    >
      <span className="lw-popmenu-label">{selection.label || '—'}</span>
      <span className="lw-popmenu-odds">{oddsText(selection.price)}</span>
    </button>
  );
}

interface MenuProps extends MenuActions {
  eventId: string;
  token: string;
  at: MenuPlace;
  onClose(): void;
}

/** The selections of the window's market, the current one marked. */
export function SelectionMenu({ eventId, token, at, onClose, ...actions }: MenuProps) {
  const text = useT();
  const load = useEventMarkets(eventId);
  let body: ReactNode;
  if (load.state === 'loading') body = <Note kind="loading">{text.ladder.carregando}</Note>;
  else if (load.state === 'failed') body = <Note kind="failed">{text.ladder.naoCarregou}</Note>;
  else {
    const item = itemOfToken(load.game, token);
    const others = item ? item.market.selecoes.filter((s) => s.clobId !== token) : [];
    body = (
      <>
        {item ? (
          <div className="lw-popmenu-market" title={text.ladder.mercadoDestaJanela}>
            {item.market.nome}
          </div>
        ) : null}
        {item?.market.selecoes.map((s, i) => (
          <SelectionRow key={`${s.clobId}#${i}`} item={item} selection={s} current={s.clobId === token} onDone={onClose} {...actions} />
        ))}
        {others.length === 0 ? <Note kind="none">{text.ladder.semOutrasSelecoes}</Note> : null}
      </>
    );
  }
  return (
    <MenuShell at={at} part="selection-menu" onClose={onClose}>
      {body}
    </MenuShell>
  );
}

/** Every market of the game under its heading; with `onlyFavourites`, the favourite ones and an entry to show all. */
export function MarketsMenu({ eventId, token, at, onClose, onlyFavourites, ...actions }: MenuProps & { onlyFavourites: boolean }) {
  const text = useT();
  const load = useEventMarkets(eventId);
  const favorites = useFavorites();
  const [showAll, setShowAll] = useState(false);
  let body: ReactNode;
  if (load.state === 'loading') body = <Note kind="loading">{text.ladder.carregando}</Note>;
  else if (load.state === 'failed') body = <Note kind="failed">{text.ladder.naoCarregouMercados}</Note>;
  else if (load.game.items.length === 0) body = <Note kind="empty">{text.ladder.nenhumMercadoAberto}</Note>;
  else {
    const { game } = load;
    const filtered = onlyFavourites && !showAll;
    const shown = filtered ? favouriteItems(game, favorites) : game.items;
    body = (
      <>
        {filtered && shown.length === 0 ? <Note kind="no-favourites">{text.ladder.menuSemFavoritos}</Note> : null}
        {groupItems(shown).map(({ group, items }) => (
          <section key={group} className="lw-popmenu-group" data-group={group}>
            <div className="lw-popmenu-heading">{text.ladder.grupos[group]}</div>
            {items.map((item, i) => (
              <div key={`${item.market.key}#${i}`} className="lw-popmenu-block" data-market={item.market.key}>
                <div className="lw-popmenu-market">{item.market.nome}</div>
                {item.market.selecoes.length === 0 ? <Note kind="no-selections">{text.ladder.menuSemSelecoes}</Note> : null}
                {item.market.selecoes.map((s, j) => (
                  <SelectionRow key={`${s.clobId}#${j}`} item={item} selection={s} current={s.clobId === token} onDone={onClose} {...actions} />
                ))}
              </div>
            ))}
          </section>
        ))}
        {filtered ? (
          <button type="button" role="menuitem" className="lw-menu-item lw-popmenu-all" data-action="show-all-markets" onClick={() => setShowAll(true)}>
            {`${text.ladder.menuMostrarTodos} (${game.items.length})`}
          </button>
        ) : null}
      </>
    );
  }
  return (
    <MenuShell at={at} part="markets-menu" onClose={onClose}>
      <Note kind="hint">{text.ladder.dicaMenuMercados}</Note>
      {body}
    </MenuShell>
  );
}

type Neighbour = { state: 'loading' } | { state: 'failed' } | { state: 'ready'; target: LadderTarget | null };
type Direction = 1 | -1;

const lineName = (target: LadderTarget) => selectionLabel(target.title ?? '') || target.title || target.tokenId;

/** ▲ and ▼: the next line up and down of the window's market; with orders or a position a second press confirms. */
export function LineArrows({ eventId, token, onSwitch }: { eventId: string; token: string; onSwitch(target: LadderTarget): void }) {
  const text = useT();
  const [up, setUp] = useState<Neighbour>({ state: 'loading' });
  const [down, setDown] = useState<Neighbour>({ state: 'loading' });
  const armed = useRef<{ dir: Direction; timer: ReturnType<typeof setTimeout> } | null>(null);

  useEffect(() => {
    let live = true;
    const ask = (dir: Direction, set: (n: Neighbour) => void) => {
      set({ state: 'loading' });
      catalogoLinha(eventId, token, dir).then(
        (target) => live && set({ state: 'ready', target }),
        (e: unknown) => {
          console.warn('[ladder] linha vizinha:', e);
          if (live) set({ state: 'failed' });
        },
      );
    };
    ask(1, setUp);
    ask(-1, setDown);
    return () => {
      live = false;
    };
  }, [eventId, token]);

  useEffect(
    () => () => {
      if (armed.current) clearTimeout(armed.current.timer);
      armed.current = null;
    },
    [eventId, token],
  );

  const press = (dir: Direction, target: LadderTarget) => {
    const orders = ordensNow().rows.length;
    const hasPosition = contaNow()?.hasPosition === true;
    const confirmed = armed.current?.dir === dir;
    if (armed.current) clearTimeout(armed.current.timer);
    armed.current = null;
    if ((orders === 0 && !hasPosition) || confirmed) {
      onSwitch(target);
      return;
    }
    const s = text.ladder.setas;
    toast({ title: s.confirmarTitulo(lineName(target)), description: s.confirmarDetalhe(orders, hasPosition ? s.suaPosicao : s.nenhumaPosicao) });
    const timer = setTimeout(() => {
      if (armed.current?.timer === timer) armed.current = null;
    }, kLineConfirmMs);
    armed.current = { dir, timer };
  };

  const arrow = (dir: Direction, n: Neighbour) => {
    const s = text.ladder.setas;
    const target = n.state === 'ready' ? n.target : null;
    const tip =
      n.state === 'loading'
        ? text.ladder.carregando
        : n.state === 'failed'
          ? text.ladder.naoCarregou
          : target
            ? (dir > 0 ? s.maior : s.menor)(lineName(target))
            : dir > 0
              ? s.semMaior
              : s.semMenor;
    return (
      <button
        type="button"
        className="lw-line-arrow"
        data-action={dir > 0 ? 'line-up' : 'line-down'}
        disabled={!target}
        title={tip}
        aria-label={tip}
        onClick={() => target && press(dir, target)}
      >
        {dir > 0 ? '▲' : '▼'}
      </button>
    );
  };
  return (
    <span className="lw-line-arrows" data-part="line-arrows">
      {arrow(1, up)}
      {arrow(-1, down)}
    </span>
  );
}
