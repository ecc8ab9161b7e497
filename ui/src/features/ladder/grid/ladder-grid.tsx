import { useVirtualizer } from '@tanstack/react-virtual';
import {
  createContext,
  forwardRef,
  memo,
  useCallback,
  useContext,
  useEffect,
  useImperativeHandle,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type ReactNode,
  type RefObject,
} from 'react';
import { useStore, type StoreApi } from 'zustand';
import { useShallow } from 'zustand/react/shallow';
import { createStore } from 'zustand/vanilla';
import { currentPage, useSlice, type SliceState } from '../../../bridge';
import { currentLocale, useLang, useT, type Catalogue } from '../../../lib/i18n';
import { touchOf, type BookValue } from './book';
import { barState, mybetsCell, oddCell, volCell } from './cells';
import { visibleColumns, type ColumnId, type LadderLayout } from '../../../lib/ladder-settings';
import { gridTemplate, kHeaderLabels } from './columns';
import { centreTarget, currentPrice } from './current-price';
import { depthBarPercent, rowDepth } from './depth';
import { formatDepth } from './formats';
import { kWeightLevels, lastOddTitle, moneyWeight, volumeTitle } from './header-totals';
import { clicksByRow, kNoMarks, ordersByRow, rowMarks, type ClickInFlight, type OpenOrder, type RowMarks, type Side } from './my-orders';
import { hasPosition, pnlAt, pnlText, pnlTone, type FeeParams, type Position, type Realised } from './pnl';
import { PriceGrid, toNumber } from './price-grid';
import { parseTrendKey, trendKey, trendTicks } from './trend';
import './ladder-grid.css';

/** The layout options the grid reads (the normalised ladder layout record fits as it is). */
export type GridLayout = Pick<
  LadderLayout,
  'order' | 'hidden' | 'invertOdds' | 'swapDepth' | 'showFees' | 'groupTicks' | 'tituloUltimaOdd' | 'tituloVolumeTotal' | 'tituloPesoDinheiro'
>;

/** The skin values the grid reads (px). */
export interface GridSkin {
  fontSize: number;
  oddBoost: number;
  rowHeight: number;
}

export interface HoveredCell {
  side: Side;
  price: number;
}

export interface LadderGridProps {
  layout: GridLayout;
  skin: GridSkin;
  /** Money mode: depth, volume and amounts in dollars (shares × price). */
  money: boolean;
  position: Position | null;
  realised: Realised;
  /** Exit-fee parameters; used only with `layout.showFees`. */
  fees: FeeParams | null;
  orders: readonly OpenOrder[];
  tokenId: string;
  oppTokenId: string | null;
  clicks: readonly ClickInFlight[];
  /** Left press on a `back` or `lay` cell, after `onDiag('clique.pressionou', {lado, preco})`. */
  onTrade?(side: Side, price: number): void;
  onHover?(cell: HoveredCell | null): void;
  /** Click on an `odd` or `mybets` cell of a row holding my orders. */
  onCancelAtRow?(price: number): void;
  /** Click on a `pnl` cell while a position exists. */
  onCloseAt?(price: number): void;
  onDiag?(tag: string, fields: Record<string, unknown>): void;
  /** The slice the book comes from (default `book`). */
  bookSlice?: string;
  /** A fixed book instead of a slice (previews); nothing is subscribed then. */
  book?: BookValue;
}

export interface LadderGridHandle {
  /** Scrolls the row nearest to the centre target (or the middle row) to the middle of the view. */
  centre(): void;
  /** Re-measures the rows after a row-height change, then centres. */
  remeasure(): void;
}

type BookStore = StoreApi<SliceState<BookValue>>;

const BookContext = createContext<BookStore | null>(null);

/** The selected values of the book; the caller re-renders only when they change (shallow comparison). */
function useBook<U>(select: (book: BookValue | undefined) => U): U {
  const store = useContext(BookContext);
  if (!store) throw new Error('[grid] useBook outside a book provider');
  return useStore(store, useShallow((state: SliceState<BookValue>) => select(state.value)));
}

const holdOnly = () => 0;

function SliceBook({ name, children }: { name: string; children: ReactNode }) {
  useSlice<BookValue, number>(name, holdOnly);
  const store = currentPage().bridge.slice<BookValue>(name);
  return <BookContext.Provider value={store}>{children}</BookContext.Provider>;
}

function FixedBook({ book, children }: { book: BookValue; children: ReactNode }) {
  const [store] = useState(() => createStore<SliceState<BookValue>>(() => ({ value: book, ready: true })));
  useLayoutEffect(() => store.setState({ value: book }), [store, book]);
  return <BookContext.Provider value={store}>{children}</BookContext.Provider>;
}

/** The ladder grid: one virtualised row per price (or tick group) of the window's token. */
export const LadderGrid = forwardRef<LadderGridHandle, LadderGridProps>(function LadderGrid(props, ref) {
  if (props.book !== undefined)
    return (
      <FixedBook book={props.book}>
        <GridView {...props} ref={ref} />
      </FixedBook>
    );
  return (
    <SliceBook name={props.bookSlice ?? 'book'}>
      <GridView {...props} ref={ref} />
    </SliceBook>
  );
});

interface Actions {
  trade(side: Side, price: number): void;
  hover(cell: HoveredCell | null): void;
  oddClick(price: number, mine: boolean): void;
  cancelAt(price: number): void;
  closeAt(price: number): void;
}

const clampRowHeight = (h: number) => (Number.isFinite(h) ? Math.min(40, Math.max(12, Math.round(h))) : 18);

const GridView = forwardRef<LadderGridHandle, LadderGridProps>(function GridView(props, ref) {
  const { layout, skin, money } = props;
  const store = useContext(BookContext)!;
  const text = useT();
  const locale = currentLocale(useLang());
  const tickText = useBook((b) => String(b?.tickSize ?? '0.01'));
  const grid = useMemo(() => new PriceGrid(toNumber(tickText), layout.groupTicks), [tickText, layout.groupTicks]);
  const rows = useMemo(() => (layout.invertOdds ? [...grid.prices].reverse() : grid.prices), [grid, layout.invertOdds]);
  const columns = useMemo(() => visibleColumns({ order: layout.order, hidden: layout.hidden }), [layout.order, layout.hidden]);
  const template = gridTemplate(columns);
  const rowHeight = clampRowHeight(skin.rowHeight);
  const fontSize = Number.isFinite(skin.fontSize) ? skin.fontSize : 11;
  const oddSize = Math.max(8, fontSize + (Number.isFinite(skin.oddBoost) ? skin.oddBoost : 0));
  const barVisible = columns.includes('bar');

  const scrollRef = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => rowHeight,
    overscan: 10,
  });

  const live = useRef({ rows, rowHeight, grid, props });
  live.current = { rows, rowHeight, grid, props };

  const centre = useCallback(() => {
    const el = scrollRef.current;
    const { rows: list, rowHeight: h, grid: g } = live.current;
    if (!el || list.length === 0) return;
    const target = centreTarget(touchOf(store.getState().value));
    let index = Math.floor(list.length / 2);
    if (target !== null) {
      const covering = list.findIndex((p) => g.covers(p, target));
      index = covering >= 0 ? covering : PriceGrid.nearest(list, target);
    }
    el.scrollTop = Math.max(0, index * h + h / 2 - el.clientHeight / 2);
  }, [store]);

  const remeasure = useCallback(() => {
    virtualizer.measure();
    centre();
  }, [virtualizer, centre]);

  useImperativeHandle(ref, () => ({ centre, remeasure }), [centre, remeasure]);

  // Centres right after the odds direction or the row height changes; never as prices move.
  const seen = useRef({ invertOdds: layout.invertOdds, rowHeight });
  useLayoutEffect(() => {
    const before = seen.current;
    seen.current = { invertOdds: layout.invertOdds, rowHeight };
    if (before.rowHeight !== rowHeight) remeasure();
    else if (before.invertOdds !== layout.invertOdds) centre();
  }, [layout.invertOdds, rowHeight, centre, remeasure]);

  const actions = useMemo<Actions>(
    () => ({
      trade(side, price) {
        const p = live.current.props;
        p.onDiag?.('clique.pressionou', { lado: side, preco: price });
        p.onTrade?.(side, price);
      },
      hover: (cell) => live.current.props.onHover?.(cell),
      oddClick(price, mine) {
        if (mine) live.current.props.onCancelAtRow?.(price);
        else centre();
      },
      cancelAt: (price) => live.current.props.onCancelAtRow?.(price),
      closeAt: (price) => live.current.props.onCloseAt?.(price),
    }),
    [centre],
  );

  const orderRows = useMemo(() => ordersByRow(props.orders, props.tokenId, props.oppTokenId, grid), [props.orders, props.tokenId, props.oppTokenId, grid]);
  const clickRows = useMemo(() => clicksByRow(props.clicks, grid), [props.clicks, grid]);

  const pos = props.position;
  const position = useMemo<Position | null>(
    () => (pos ? { size: pos.size, avgPrice: pos.avgPrice, oppSize: pos.oppSize, oppAvg: pos.oppAvg } : null),
    [pos?.size, pos?.avgPrice, pos?.oppSize, pos?.oppAvg],
  );
  const realised = useMemo<Realised>(() => ({ value: props.realised.value, known: props.realised.known }), [props.realised.value, props.realised.known]);
  const feeRate = layout.showFees ? props.fees?.rate : undefined;
  const feeExponent = layout.showFees ? props.fees?.exponent : undefined;
  const fees = useMemo<FeeParams | null>(
    () => (feeRate !== undefined && feeExponent !== undefined ? { rate: feeRate, exponent: feeExponent } : null),
    [feeRate, feeExponent],
  );
  const open = hasPosition(position);

  const scrollbarWidth = useScrollbarWidth(scrollRef, barVisible);
  const contentHeight = rows.length * rowHeight;

  const rootStyle = {
    '--gt-fs-grid': `${fontSize}px`,
    '--gt-fs-odd': `${oddSize}px`,
    '--gt-row-h': `${rowHeight}px`,
    '--gt-hdr-h': `${Math.max(16, rowHeight)}px`,
  } as CSSProperties;

  return (
    <div className="gt-grid" data-grid="ladder" style={rootStyle}>
      <Header
        columns={columns}
        template={template}
        grid={grid}
        layout={layout}
        money={money}
        locale={locale}
        text={text}
        height={Math.max(16, rowHeight)}
        paddingRight={scrollbarWidth}
        onCentre={centre}
      />
      <div className="gt-body">
        <div ref={scrollRef} className={barVisible ? 'gt-scroll gt-no-scrollbar' : 'gt-scroll'} data-grid-scroll="">
          <div className="gt-rows" style={{ height: contentHeight }}>
            {virtualizer.getVirtualItems().map((item) => {
              const price = rows[item.index];
              if (price === undefined) return null;
              const marks = rowMarks(orderRows.get(price), clickRows.get(price), price, money);
              return (
                <Row
                  key={price}
                  price={price}
                  top={item.index * rowHeight}
                  height={rowHeight}
                  template={template}
                  columns={columns}
                  grid={grid}
                  swapDepth={layout.swapDepth}
                  money={money}
                  locale={locale}
                  marks={marks}
                  marksKey={marksKey(marks)}
                  pnl={pnlAt(price, position, realised, fees)}
                  pnlClickable={open}
                  actions={actions}
                />
              );
            })}
          </div>
        </div>
        {barVisible && <Thumb scrollRef={scrollRef} template={template} barColumn={columns.indexOf('bar') + 1} contentHeight={contentHeight} rowHeight={rowHeight} />}
      </div>
    </div>
  );
});

function marksKey(m: RowMarks): string {
  return m === kNoMarks ? '' : `${+m.mineBack}${+m.mineLay}${+m.vooBack}${+m.vooLay}|${m.shown}`;
}

interface RowProps {
  price: number;
  top: number;
  height: number;
  template: string;
  columns: readonly ColumnId[];
  grid: PriceGrid;
  swapDepth: boolean;
  money: boolean;
  locale: string;
  marks: RowMarks;
  /** Compared instead of `marks` (a fresh object whenever the order list changes). */
  marksKey: string;
  pnl: number | null;
  pnlClickable: boolean;
  actions: Actions;
}

const sameRow = (a: RowProps, b: RowProps) =>
  a.price === b.price &&
  a.top === b.top &&
  a.height === b.height &&
  a.template === b.template &&
  a.columns === b.columns &&
  a.grid === b.grid &&
  a.swapDepth === b.swapDepth &&
  a.money === b.money &&
  a.locale === b.locale &&
  a.marksKey === b.marksKey &&
  a.pnl === b.pnl &&
  a.pnlClickable === b.pnlClickable &&
  a.actions === b.actions;

const Row = memo(function Row(props: RowProps) {
  const { price, grid, swapDepth, money, locale, marks, actions } = props;
  const v = useBook((book) => {
    const touch = touchOf(book);
    const depth = rowDepth(grid.sum(book?.bids, price), grid.sum(book?.asks, price), price, touch, swapDepth, money);
    const current = currentPrice(touch);
    return {
      back: depth.back,
      lay: depth.lay,
      volume: grid.sum(book?.volumeByPrice, price),
      dir: grid.dirOf(book?.tradeDirByPrice, book?.volumeByPrice, price),
      here: current !== null && grid.covers(price, current),
      bar: barState(price, current, grid),
      trend: trendKey(trendTicks(book?.tradeHistory, grid).get(price)),
    };
  });
  const mine = marks.mineBack || marks.mineLay;
  const cell = (id: ColumnId): ReactNode => {
    switch (id) {
      case 'trend':
        return (
          <div key={id} className="gt-cell" data-col={id}>
            {parseTrendKey(v.trend).map((t) => (
              <span key={t.slot} className="gt-trend-tick" data-dir={t.dir > 0 ? 'up' : t.dir < 0 ? 'down' : 'flat'} style={{ left: `${(t.slot + 0.5) * 10}%` }} />
            ))}
          </div>
        );
      case 'pnl':
        return (
          <div
            key={id}
            className={props.pnlClickable ? 'gt-cell gt-clickable' : 'gt-cell'}
            data-col={id}
            data-tone={props.pnl === null ? undefined : pnlTone(props.pnl)}
            onClick={props.pnlClickable ? () => actions.closeAt(price) : undefined}
          >
            {props.pnl === null ? '' : pnlText(props.pnl)}
          </div>
        );
      case 'mybets': {
        const m = mybetsCell(marks, locale);
        return (
          <div key={id} className="gt-cell" data-col={id} data-state={m.state} onClick={mine ? () => actions.cancelAt(price) : undefined}>
            {m.text}
          </div>
        );
      }
      case 'back':
      case 'lay': {
        const value = id === 'back' ? v.back : v.lay;
        return (
          <div
            key={id}
            className={value > 0 ? 'gt-cell gt-lit' : 'gt-cell'}
            data-col={id}
            onMouseDown={(e) => {
              if (e.button !== 0) return;
              e.preventDefault();
              actions.trade(id, price);
            }}
            onMouseEnter={() => actions.hover({ side: id, price })}
            onMouseLeave={() => actions.hover(null)}
          >
            {value > 0 && <span className="gt-depth-bar" style={{ width: `${depthBarPercent(value, money)}%` }} />}
            {value > 0 && <span className="gt-text">{formatDepth(value, locale)}</span>}
          </div>
        );
      }
      case 'odd': {
        const o = oddCell(price, marks, v.here, money, grid, locale);
        return (
          <div key={id} className="gt-cell" data-col={id} data-state={o.state} data-amount={o.amount ? '' : undefined} onClick={() => actions.oddClick(price, mine)}>
            {o.text}
          </div>
        );
      }
      case 'vol': {
        const c = volCell(v.volume, v.dir, price, money, locale);
        return (
          <div key={id} className="gt-cell" data-col={id} data-tone={c.tone}>
            {c.text}
          </div>
        );
      }
      case 'bar':
        return <div key={id} className="gt-cell" data-col={id} data-state={v.bar} />;
    }
  };
  return (
    <div className="gt-row" data-price={price} style={{ top: props.top, height: props.height, gridTemplateColumns: props.template }}>
      {props.columns.map(cell)}
    </div>
  );
}, sameRow);

interface HeaderProps {
  columns: readonly ColumnId[];
  template: string;
  grid: PriceGrid;
  layout: GridLayout;
  money: boolean;
  locale: string;
  text: Catalogue;
  height: number;
  paddingRight: number;
  onCentre(): void;
}

function Header({ columns, template, grid, layout, money, locale, text, height, paddingRight, onCentre }: HeaderProps) {
  const totals = useBook((book) => {
    const touch = touchOf(book);
    const weight = layout.tituloPesoDinheiro ? moneyWeight(book?.bids, book?.asks, touch, layout.swapDepth, money) : null;
    return {
      lastOdd: layout.tituloUltimaOdd ? lastOddTitle(touch, grid) : null,
      volume: layout.tituloVolumeTotal ? volumeTitle(book?.volumeByPrice, money, locale) : null,
      back: weight ? weight.back : null,
      lay: weight ? weight.lay : null,
    };
  });
  const tips = text.ladder.colunas;
  const dash = (a: string, b: string) => `${a} — ${b}`;
  const head = (id: ColumnId): ReactNode => {
    let label: ReactNode = kHeaderLabels[id];
    let tip = tips[id];
    let className = 'gt-hcell';
    switch (id) {
      case 'trend':
        label = <TrendIcon />;
        break;
      case 'odd':
        if (layout.tituloUltimaOdd) {
          tip = dash(tip, text.ladder.titulos.ultimaOdd);
          if (totals.lastOdd !== null) {
            label = totals.lastOdd;
            className += ' gt-ltp';
          }
        }
        break;
      case 'vol':
        if (layout.tituloVolumeTotal) {
          tip = dash(tip, text.ladder.titulos.volumeTotal);
          if (totals.volume) label = totals.volume;
        }
        break;
      case 'back':
      case 'lay':
        if (layout.tituloPesoDinheiro) {
          tip = dash(tip, text.ladder.titulos.pesoDinheiro(kWeightLevels));
          const share = id === 'back' ? totals.back : totals.lay;
          if (share !== null) {
            label = `${share}%`;
            if (share > 50) className += ' gt-heavy';
          }
        }
        break;
    }
    return (
      <div key={id} className={className} data-col={id} title={tip} onClick={id === 'odd' ? onCentre : undefined}>
        {label}
      </div>
    );
  };
  return (
    <div className="gt-head" style={{ gridTemplateColumns: template, height, paddingRight }}>
      {columns.map(head)}
    </div>
  );
}

function TrendIcon() {
  return (
    <svg width="12" height="10" viewBox="0 0 12 10" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="1.4">
      <path d="M1 8 L4 5 L7 6.5 L11 2" />
      <path d="M8.5 2 H11 V4.5" />
    </svg>
  );
}

/** Width of the rows' native scrollbar (0 while it is hidden), so the header's columns line up with the rows'. */
function useScrollbarWidth(scrollRef: RefObject<HTMLDivElement | null>, hidden: boolean): number {
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const el = scrollRef.current;
    if (!el || hidden) {
      setWidth(0);
      return;
    }
    const update = () => setWidth(Math.max(0, el.offsetWidth - el.clientWidth));
    update();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(update);
    observer.observe(el);
    return () => observer.disconnect();
  }, [scrollRef, hidden]);
  return width;
}

interface ThumbProps {
  scrollRef: RefObject<HTMLDivElement | null>;
  template: string;
  barColumn: number;
  contentHeight: number;
  rowHeight: number;
}

/** The scroll thumb drawn over the `bar` column (the native scrollbar is hidden then); hidden when the rows fit. */
function Thumb({ scrollRef, template, barColumn, contentHeight, rowHeight }: ThumbProps) {
  const [view, setView] = useState({ height: 0, offset: 0 });
  const endDrag = useRef<(() => void) | null>(null);
  useEffect(() => () => endDrag.current?.(), []);
  useLayoutEffect(() => {
    const el = scrollRef.current;
    if (!el) return;
    const update = () => setView({ height: el.clientHeight, offset: el.scrollTop });
    update();
    el.addEventListener('scroll', update, { passive: true });
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(update);
    observer?.observe(el);
    return () => {
      el.removeEventListener('scroll', update);
      observer?.disconnect();
    };
  }, [scrollRef]);
  const range = contentHeight - view.height;
  if (view.height <= 0 || range <= 0) return null;
  const thumbHeight = Math.max(14, (view.height * view.height) / contentHeight);
  const travel = Math.max(1, view.height - thumbHeight);
  const top = (Math.min(range, Math.max(0, view.offset)) / range) * (view.height - thumbHeight);
  return (
    <div className="gt-overlay" style={{ gridTemplateColumns: template }}>
      <div className="gt-thumb-track" style={{ gridColumn: barColumn }}>
        <div
          className="gt-thumb"
          data-grid-thumb=""
          style={{ top, height: thumbHeight }}
          onMouseDown={(e) => {
            const el = scrollRef.current;
            if (e.button !== 0 || !el) return;
            e.preventDefault();
            const startY = e.clientY;
            const startOffset = el.scrollTop;
            const move = (m: MouseEvent) => {
              el.scrollTop = startOffset + ((m.clientY - startY) * range) / travel;
            };
            const up = () => {
              document.removeEventListener('mousemove', move);
              document.removeEventListener('mouseup', up);
              endDrag.current = null;
            };
            endDrag.current?.();
            endDrag.current = up;
            document.addEventListener('mousemove', move);
            document.addEventListener('mouseup', up);
          }}
          onWheel={(e) => {
            const el = scrollRef.current;
            if (!el) return;
            const unit = e.deltaMode === 1 ? rowHeight : e.deltaMode === 2 ? view.height : 1;
            el.scrollTop += e.deltaY * unit;
          }}
        />
      </div>
    </div>
  );
}
