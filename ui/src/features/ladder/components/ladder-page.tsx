import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent, type Ref } from 'react';
import { currentPage, useSlice } from '../../../bridge';
import { copyDiagnostics, useDiagShortcut } from '../../../lib/diag/copy-report';
import { useT } from '../../../lib/i18n';
import { kColumns, LadderSettingsDialog, useLadderLayout, useLadderShortcuts, useLadderSkin, useLadderSkinVars, visibleColumns, type ValueMode } from '../../../lib/ladder-settings';
import { toast, toastError } from '../../../lib/toast';
import { navigate, useRoute } from '../../../lib/router';
import { ExchangeBanner } from '../../../lib/status';
import {
  cancelOrder,
  cancelOrdersAt,
  cancelSide,
  closeAtPrice,
  closeMarket,
  diagRecord,
  openLadderWindow,
  sendCenterAll,
  sendTrade,
  switchLadderWindow,
  windowOps,
  type LadderTarget,
} from '../api/ladder-api';
import { LadderGrid, PriceGrid, priceText, type BookValue, type HoveredCell, type LadderGridHandle, type LadderGridProps, type Realised, type Side } from '../grid';
import { contaNow, gridOrders, shownFees, useConta, useOrdens } from '../stores/account';
import { isPopupWithToken, readAddress } from '../stores/ladder-address';
import { beginClick, endClick, useLadderWindow } from '../stores/ladder-window-store';
import { outcomeOfEvent } from '../stores/key-actions';
import { playConfirmSound } from '../stores/confirm-sound';
import { resultFigures } from '../stores/result-display';
import { selectionLabel } from '../stores/selection-label';
import { ladderSessionPrefs } from '../stores/session-record';
import { effectiveMode, isMoneyMode, nextMode, sharesFor } from '../stores/value-modes';
import { collapsedSize, expandedSize, minWindowWidth, rememberOnCollapse } from '../stores/window-size';
import { ChartPanel } from './chart-panel';
import { EdgeResize } from './edge-resize';
import { OrdersPanel } from './orders-panel';
import { ResultLine, SelectionHeader, type ResultLineProps } from './selection-header';
import { MergeBar, usePlantadaWarning } from './merge-bar';
import { LineArrows, MarketsMenu, SelectionMenu, type MenuPlace } from './selection-menus';
import { StakeButtons } from './stake-buttons';
import { StatusBar } from './status-bar';
import { StatusStrip, type StatusStripProps } from './status-strip';
import { TitleBar } from './title-bar';
import { TokenStrip } from './token-strip';
import { useAccountEvents, useBookNotices, useCenterAllSignal, usePopupWindow, useWindowStart } from './use-window-life';
import './ladder-page.css';

const warn = (what: string) => (e: unknown) => console.warn(`[ladder] ${what}:`, e);

type StripInputs = Omit<StatusStripProps, 'book' | 'userChannel' | 'hasPosition'>;

/** The status strip, reading the book and account slices only while the window has a token. */
function StatusStripOfBook({ token, ...props }: StripInputs & { token: string }) {
  return token ? <StripWithBook {...props} /> : <StatusStrip {...props} book={undefined} userChannel="offline" hasPosition={false} />;
}

function StripWithBook(props: StripInputs) {
  const book = useSlice<BookValue>('book');
  const conta = useConta();
  return <StatusStrip {...props} book={book} userChannel={conta?.ws ?? 'offline'} hasPosition={conta?.hasPosition === true} />;
}

type ResultInputs = Omit<ResultLineProps, 'figures' | 'fees' | 'hovered'>;

/** The result line: the only part of the window that follows the hovered cell. */
function WindowResult({ live, ...props }: ResultInputs & { live: boolean }) {
  const hovered = useLadderWindow((s) => s.hovered);
  if (live) return <AccountResult {...props} hovered={hovered} />;
  return <ResultLine {...props} figures={resultFigures(undefined)} fees={null} hovered={hovered} />;
}

function AccountResult(props: ResultInputs & { hovered: HoveredCell | null }) {
  const conta = useConta();
  return <ResultLine {...props} figures={resultFigures(conta)} fees={shownFees(conta)} />;
}

type AccountGridProps = Omit<LadderGridProps, 'position' | 'realised' | 'fees' | 'orders' | 'clicks' | 'oppTokenId'> & {
  oppTokenId: string;
  gridRef: Ref<LadderGridHandle>;
};

/** The grid with the window's position, shown result, fees, open orders and clicks in flight. */
function AccountGrid({ gridRef, oppTokenId, ...props }: AccountGridProps) {
  const conta = useConta();
  const rows = useOrdens().rows;
  const clicks = useLadderWindow((s) => s.clicks);
  const orders = useMemo(() => gridOrders(rows, props.tokenId, oppTokenId), [rows, props.tokenId, oppTokenId]);
  const known = conta?.pnlConhecido === true;
  const value = conta?.realizedPnl ?? 0;
  const realised = useMemo<Realised>(() => ({ value, known }), [value, known]);
  return (
    <LadderGrid
      ref={gridRef}
      {...props}
      oppTokenId={oppTokenId || null}
      position={conta?.position ?? null}
      realised={realised}
      fees={shownFees(conta)}
      orders={orders}
      clicks={clicks}
    />
  );
}

const setHovered = (cell: HoveredCell | null) => useLadderWindow.setState({ hovered: cell });

/** The ladder window: title bar, selection header, status strip, stakes, grid, orders, chart and notices. */
export function LadderPage() {
  const text = useT();
  const { params } = useRoute();
  const address = useMemo(() => readAddress(params), [params]);
  const popup = address.popup;
  const [manualToken, setManualToken] = useState('');
  const token = isPopupWithToken(address) ? address.token : manualToken;

  const layoutBinding = useLadderLayout();
  const layout = layoutBinding.value;
  const skin = useLadderSkin().value;
  const shortcuts = useLadderShortcuts().value;
  const session = ladderSessionPrefs.use();
  useLadderSkinVars();

  // Narrow reads: the hovered cell and the clicks in flight re-render only the parts that show them.
  const collapsed = useLadderWindow((s) => s.collapsed);
  const pinned = useLadderWindow((s) => s.pinned);
  const settingsOpen = useLadderWindow((s) => s.settingsOpen);
  const ownMode = useLadderWindow((s) => s.ownMode);
  const selectedSize = useLadderWindow((s) => s.selectedSize);
  const mode = effectiveMode(layout, ownMode);
  const stakes = layout.stakes;
  const selected = selectedSize ?? stakes[0] ?? null;
  const grid = useRef<LadderGridHandle>(null);
  const gridSlot = useRef<HTMLDivElement>(null);

  useWindowStart(address, text.ladder.tituloPadrao);
  useBookNotices();
  usePopupWindow(popup);
  useAccountEvents(layout.sound);
  const plantada = usePlantadaWarning();
  const centre = useCallback(() => grid.current?.centre(), []);
  useCenterAllSignal(centre);

  const name = selectionLabel(address.title) || address.title;
  const setSelected = (value: number) => useLadderWindow.setState({ selectedSize: value });
  const chooseMode = (m: ValueMode) => {
    if (layout.valorPorJanela) useLadderWindow.setState({ ownMode: m });
    else layoutBinding.update({ valueMode: m });
  };

  // The smallest width the columns allow, recomputed when they change.
  const columns = visibleColumns(layout);
  const columnsMin = columns.reduce((sum, id) => sum + (kColumns.find((c) => c.id === id)?.minPx ?? 0), 0);
  useEffect(() => {
    if (!popup) return;
    const gridWidth = gridSlot.current?.clientWidth ?? 0;
    void windowOps.setMinSize(minWindowWidth(columnsMin, window.innerWidth, gridWidth), 40).catch(warn('tamanho mínimo'));
  }, [popup, columnsMin]);

  // The body stays mounted while collapsed (no resubscription, no refetch); the grid's scroll comes back with it.
  const gridScroll = () => gridSlot.current?.querySelector<HTMLElement>('[data-grid-scroll]') ?? null;
  const scrollBeforeCollapse = useRef<number | null>(null);
  useLayoutEffect(() => {
    if (collapsed || scrollBeforeCollapse.current === null) return;
    const el = gridScroll();
    if (el) el.scrollTop = scrollBeforeCollapse.current;
    scrollBeforeCollapse.current = null;
  }, [collapsed]);
  const toggleCollapse = () => {
    const inner = { width: window.innerWidth, height: window.innerHeight };
    const { remembered } = useLadderWindow.getState();
    if (!collapsed) {
      const size = collapsedSize(address.title);
      scrollBeforeCollapse.current = gridScroll()?.scrollTop ?? null;
      useLadderWindow.setState({ collapsed: true, remembered: rememberOnCollapse(inner, remembered) });
      windowOps.setSize(size.width, size.height).catch(warn('Falha ao redimensionar janela colapsada'));
    } else {
      const size = expandedSize(remembered, inner.width);
      useLadderWindow.setState({ collapsed: false });
      windowOps.setSize(size.width, size.height).catch(warn('Falha ao redimensionar janela colapsada'));
    }
  };
  const togglePin = () => {
    const next = !useLadderWindow.getState().pinned;
    useLadderWindow.setState({ pinned: next });
    session.update({ pinned: next });
    void windowOps.alwaysOnTop(next).catch(warn('fixar'));
  };

  const failed = (e: unknown) => toastError(text.ladder.avisos.erro, e);
  const diagContext = useCallback(() => {
    const book = currentPage().bridge.slice<BookValue>('book').getState().value;
    const tick = Number(book?.tickSize ?? 0.01) || 0.01;
    const rows = new PriceGrid(tick, layout.groupTicks).prices.length;
    return {
      mercado: address.cond ? address.cond.slice(-6) : null,
      book: book ? { status: book.bookStatus, conectado: book.isConnected } : null,
      grade: { tick, linhas: rows, agrupado: layout.groupTicks },
    };
  }, [layout.groupTicks, address.cond]);
  useDiagShortcut(diagContext);

  const runAction = (action: string) => {
    switch (action) {
      case 'cancelAll':
      case 'cancelBack':
      case 'cancelLay':
        void cancelSide(action).catch(failed);
        return;
      case 'closeMarket':
        if (token && contaNow()?.hasPosition) void closeMarket().catch(failed);
        else toast({ title: text.ladder.avisos.semPosicao, description: text.ladder.avisos.semPosicaoNaLadder });
        return;
      case 'center':
        centre();
        return;
      case 'centerAll':
        centre();
        void sendCenterAll().catch(warn('centralizar todas'));
        return;
      case 'toggleStakeMode':
        chooseMode(nextMode(mode));
        return;
      case 'invertOdds':
        layoutBinding.update({ invertOdds: !layout.invertOdds });
        return;
      case 'openSettings':
        useLadderWindow.setState({ settingsOpen: true });
        return;
    }
  };
  const latestKey = useRef<(e: KeyboardEvent) => void>(() => {});
  latestKey.current = (e: KeyboardEvent) => {
    const outcome = outcomeOfEvent(e, shortcuts, stakes.length, settingsOpen);
    if (!outcome) return;
    if (outcome.kind === 'stake') {
      setSelected(stakes[outcome.index]);
      return;
    }
    e.preventDefault();
    runAction(outcome.action);
  };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => latestKey.current(e);
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const onTrade = (side: Side, price: number) => {
    if (selected === null || !(selected > 0)) {
      toast({ title: text.ladder.avisos.valorInvalido, description: text.ladder.avisos.valorInvalidoAjuda, variant: 'destructive' });
      return;
    }
    const id = beginClick(side, price, sharesFor(selected, price, mode, side));
    sendTrade({ side, price: priceText(price), stake: selected, valueMode: mode })
      .catch(failed)
      .finally(() => endClick(id));
  };

  const toggleSound = () => {
    const sound = !layout.sound;
    layoutBinding.update({ sound });
    if (sound) playConfirmSound();
  };

  // The menus need the window's event; a switch loads the new address in place.
  const eventId = isPopupWithToken(address) ? address.ev : '';
  const [menu, setMenu] = useState<{ kind: 'selection' | 'markets'; at: MenuPlace } | null>(null);
  useEffect(() => setMenu(null), [token, eventId]);
  const switchTo = (target: LadderTarget) => {
    switchLadderWindow(target)
      .then((route) => navigate(route, { replace: true }))
      .catch(failed);
  };
  const openNew = (target: LadderTarget) => void openLadderWindow(target).catch(failed);
  const openSelectionMenu = (e: ReactMouseEvent<HTMLElement>) => {
    const r = e.currentTarget.getBoundingClientRect();
    setMenu({ kind: 'selection', at: { x: r.left, y: r.bottom } });
  };
  const openMarketsMenu = (e: ReactMouseEvent<HTMLElement>) => {
    e.preventDefault();
    setMenu({ kind: 'markets', at: { x: e.clientX, y: e.clientY } });
  };
  const closeMenu = useCallback(() => setMenu(null), []);

  const chartAvailable = token !== '' && address.cond !== '';
  const s = session.value;
  return (
    <main data-page="ladder" className={`ladder-window${collapsed ? ' lw-collapsed' : ''}${plantada ? ' lw-plantada' : ''}`} title={plantada ? text.ladder.plantada.velha : undefined}>
      {popup ? <EdgeResize /> : null}
      {!isPopupWithToken(address) ? <TokenStrip onToken={setManualToken} /> : null}
      <TitleBar
        title={address.title}
        popup={popup}
        collapsed={collapsed}
        pinned={pinned}
        onToggleCollapse={toggleCollapse}
        onTogglePin={togglePin}
        onTitleMenu={eventId ? openMarketsMenu : undefined}
      />
      <div className="lw-body" data-part="body" hidden={collapsed}>
        <ExchangeBanner />
        <SelectionHeader
          name={name}
          stake={selected}
          mode={mode}
          onStake={setSelected}
          onMode={chooseMode}
          onNameClick={eventId ? openSelectionMenu : undefined}
          onNameMenu={eventId ? openMarketsMenu : undefined}
          arrows={eventId ? <LineArrows eventId={eventId} token={token} onSwitch={switchTo} /> : null}
        >
          <WindowResult live={token !== ''} stake={selected} mode={mode} outcome={name || text.ladder.dicas.esteResultado} />
        </SelectionHeader>
        <StatusStripOfBook
          token={token}
          chartAvailable={chartAvailable}
          chartVisible={s.graficoVisivel}
          sound={layout.sound}
          onCloseMarket={() => runAction('closeMarket')}
          onCopyDiagnostics={() => void copyDiagnostics(diagContext())}
          onToggleChart={() => session.update({ graficoVisivel: !s.graficoVisivel })}
          onToggleSound={toggleSound}
          onOpenSettings={() => runAction('openSettings')}
        />
        {token ? <MergeBar /> : null}
        <StakeButtons stakes={stakes} selected={selected} onSelect={setSelected} />
        <div className="lw-grid" ref={gridSlot} data-part="grid">
          {token ? (
            <AccountGrid
              gridRef={grid}
              layout={layout}
              skin={skin}
              money={isMoneyMode(mode)}
              tokenId={token}
              oppTokenId={address.opp}
              onTrade={onTrade}
              onHover={setHovered}
              onCancelAtRow={(price) => void cancelOrdersAt(priceText(price)).catch(failed)}
              onCloseAt={(price) => void closeAtPrice(priceText(price)).catch(failed)}
              onDiag={(tag, fields) => void diagRecord(tag, fields).catch(warn('diagnóstico'))}
            />
          ) : null}
        </div>
        <OrdersPanel
          live={token !== ''}
          visible={s.ordersVisible}
          height={s.ordersHeight}
          money={isMoneyMode(mode)}
          onToggle={() => session.update({ ordersVisible: !s.ordersVisible })}
          onHeightCommit={(h) => session.update({ ordersHeight: h })}
          onCancelOrder={(id) => void cancelOrder(id).catch(failed)}
        />
        {chartAvailable && s.graficoVisivel ? (
          <ChartPanel
            token={token}
            oppToken={address.opp}
            conditionId={address.cond}
            money={isMoneyMode(mode)}
            title={name || address.title}
            height={s.graficoHeight}
            onHeightCommit={(h) => session.update({ graficoHeight: h })}
          />
        ) : null}
        {layout.statusBar && !collapsed ? <StatusBar /> : null}
      </div>
      {menu && eventId ? (
        menu.kind === 'selection' ? (
          <SelectionMenu eventId={eventId} token={token} at={menu.at} onClose={closeMenu} onSwitch={switchTo} onOpen={openNew} />
        ) : (
          <MarketsMenu
            eventId={eventId}
            token={token}
            at={menu.at}
            onlyFavourites={layout.menuSoFavoritos}
            onClose={closeMenu}
            onSwitch={switchTo}
            onOpen={openNew}
          />
        )
      ) : null}
      <LadderSettingsDialog open={settingsOpen} onOpenChange={(open) => useLadderWindow.setState({ settingsOpen: open })} />
    </main>
  );
}
