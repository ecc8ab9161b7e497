import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { currentPage, useSlice } from '../../../bridge';
import { copyDiagnostics, useDiagShortcut } from '../../../lib/diag/copy-report';
import { useT } from '../../../lib/i18n';
import { kColumns, LadderSettingsDialog, useLadderLayout, useLadderShortcuts, useLadderSkin, useLadderSkinVars, visibleColumns, type ValueMode } from '../../../lib/ladder-settings';
import { useRoute } from '../../../lib/router';
import { toast, toastError } from '../../../lib/toast';
import { cancelOrdersAt, cancelSide, closeAtPrice, diagRecord, sendCenterAll, sendTrade, windowOps } from '../api/ladder-api';
import { LadderGrid, PriceGrid, priceText, type BookValue, type LadderGridHandle, type Position, type Realised, type Side } from '../grid';
import { isPopupWithToken, readAddress } from '../stores/ladder-address';
import { beginClick, endClick, useLadderWindow } from '../stores/ladder-window-store';
import { outcomeOfEvent } from '../stores/key-actions';
import { playConfirmSound } from '../stores/confirm-sound';
import { selectionLabel } from '../stores/selection-label';
import { ladderSessionPrefs } from '../stores/session-record';
import { effectiveMode, isMoneyMode, nextMode, sharesFor } from '../stores/value-modes';
import { collapsedSize, expandedSize, minWindowWidth, rememberOnCollapse } from '../stores/window-size';
import { ChartPanel } from './chart-panel';
import { EdgeResize } from './edge-resize';
import { OrdersPanel } from './orders-panel';
import { SelectionHeader } from './selection-header';
import { StakeButtons } from './stake-buttons';
import { StatusBar } from './status-bar';
import { StatusStrip, type StatusStripProps } from './status-strip';
import { TitleBar } from './title-bar';
import { TokenStrip } from './token-strip';
import { useBookNotices, useCenterAllSignal, usePopupWindow, useWindowStart } from './use-window-life';
import './ladder-page.css';

// Position accounting and the user channel do not publish yet: the result reads as unknown, the channel offline.
const kNoPosition: Position | null = null;
const kUnknownResult: Realised = { value: 0, known: false };

const warn = (what: string) => (e: unknown) => console.warn(`[ladder] ${what}:`, e);

/** The status strip, reading the book slice only while the window has a token. */
function StatusStripOfBook({ token, ...props }: Omit<StatusStripProps, 'book'> & { token: string }) {
  return token ? <StripWithBook {...props} /> : <StatusStrip {...props} book={undefined} />;
}

function StripWithBook(props: Omit<StatusStripProps, 'book'>) {
  const book = useSlice<BookValue>('book');
  return <StatusStrip {...props} book={book} />;
}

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

  const win = useLadderWindow();
  const mode = effectiveMode(layout, win.ownMode);
  const stakes = layout.stakes;
  const selected = win.selectedSize ?? stakes[0] ?? null;
  const grid = useRef<LadderGridHandle>(null);
  const gridSlot = useRef<HTMLDivElement>(null);

  useWindowStart(address, text.ladder.tituloPadrao);
  useBookNotices();
  usePopupWindow(popup);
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

  const toggleCollapse = () => {
    const inner = { width: window.innerWidth, height: window.innerHeight };
    if (!win.collapsed) {
      const size = collapsedSize(address.title);
      useLadderWindow.setState({ collapsed: true, remembered: rememberOnCollapse(inner, win.remembered) });
      windowOps.setSize(size.width, size.height).catch(warn('Falha ao redimensionar janela colapsada'));
    } else {
      const size = expandedSize(win.remembered, inner.width);
      useLadderWindow.setState({ collapsed: false });
      windowOps.setSize(size.width, size.height).catch(warn('Falha ao redimensionar janela colapsada'));
    }
  };
  const togglePin = () => {
    const pinned = !session.value.pinned;
    session.update({ pinned });
    void windowOps.alwaysOnTop(pinned).catch(warn('fixar'));
  };

  const failed = (e: unknown) => toastError(text.ladder.avisos.erro, e);
  const diagContext = useCallback(() => {
    const book = currentPage().bridge.slice<BookValue>('book').getState().value;
    const tick = Number(book?.tickSize ?? 0.01) || 0.01;
    const rows = new PriceGrid(tick, layout.groupTicks).prices.length;
    return {
      carteira: 'sem-login',
      mercado: address.cond ? address.cond.slice(-6) : null,
      ws: 'offline',
      book: book ? { status: book.bookStatus, conectado: book.isConnected } : null,
      grade: { tick, linhas: rows, agrupado: layout.groupTicks },
      posicao: null,
      realizado: null,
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
        toast({ title: text.ladder.avisos.semPosicao, description: text.ladder.avisos.semPosicaoNaLadder });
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
    const outcome = outcomeOfEvent(e, shortcuts, stakes.length, win.settingsOpen);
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

  const chartAvailable = token !== '' && address.cond !== '';
  const s = session.value;
  return (
    <main data-page="ladder" className={`ladder-window${win.collapsed ? ' lw-collapsed' : ''}`}>
      {popup ? <EdgeResize /> : null}
      {!isPopupWithToken(address) ? <TokenStrip onToken={setManualToken} /> : null}
      <TitleBar title={address.title} popup={popup} collapsed={win.collapsed} pinned={s.pinned} onToggleCollapse={toggleCollapse} onTogglePin={togglePin} />
      {win.collapsed ? null : (
        <>
          <SelectionHeader
            name={name}
            stake={selected}
            mode={mode}
            onStake={setSelected}
            onMode={chooseMode}
            realised={kUnknownResult}
            position={kNoPosition}
            fees={null}
            hovered={win.hovered}
            outcome={name || text.ladder.dicas.esteResultado}
          />
          <StatusStripOfBook
            token={token}
            userChannel="offline"
            hasPosition={false}
            chartAvailable={chartAvailable}
            chartVisible={s.graficoVisivel}
            sound={layout.sound}
            onCloseMarket={() => runAction('closeMarket')}
            onCopyDiagnostics={() => void copyDiagnostics(diagContext())}
            onToggleChart={() => session.update({ graficoVisivel: !s.graficoVisivel })}
            onToggleSound={toggleSound}
            onOpenSettings={() => runAction('openSettings')}
          />
          <StakeButtons stakes={stakes} selected={selected} onSelect={setSelected} />
          <div className="lw-grid" ref={gridSlot} data-part="grid">
            {token ? (
              <LadderGrid
                ref={grid}
                layout={layout}
                skin={skin}
                money={isMoneyMode(mode)}
                position={kNoPosition}
                realised={kUnknownResult}
                fees={null}
                orders={[]}
                tokenId={token}
                oppTokenId={address.opp || null}
                clicks={win.clicks}
                onTrade={onTrade}
                onHover={(cell) => useLadderWindow.setState({ hovered: cell })}
                onCancelAtRow={(price) => void cancelOrdersAt(priceText(price)).catch(failed)}
                onCloseAt={(price) => void closeAtPrice(priceText(price)).catch(failed)}
                onDiag={(tag, fields) => void diagRecord(tag, fields).catch(warn('diagnóstico'))}
              />
            ) : null}
          </div>
          <OrdersPanel
            visible={s.ordersVisible}
            height={s.ordersHeight}
            onToggle={() => session.update({ ordersVisible: !s.ordersVisible })}
            onHeightCommit={(h) => session.update({ ordersHeight: h })}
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
          {layout.statusBar ? <StatusBar /> : null}
        </>
      )}
      <LadderSettingsDialog open={win.settingsOpen} onOpenChange={(open) => useLadderWindow.setState({ settingsOpen: open })} />
    </main>
  );
}
