// The markets page's account: the balance chip, and the positions and open-orders panels over the engine's
// "contaNavegador" slice. Fetch failures toast; the panels keep what they showed.
import { useEffect, useState } from 'react';
import { useSlice } from '../../../bridge';
import { currentLocale, t, useLang, useT } from '../../../lib/i18n';
import { toast, toastError } from '../../../lib/toast';
import { formatOdds } from '../../ladder/grid/formats';
import { openLadderWindow, type LadderTarget } from '../../ladder/api/ladder-api';
import { formatMoney } from '../../ladder/stores/result-display';
import {
  accountCancel,
  accountOpen,
  accountOrders,
  accountPositions,
  kAccountSlice,
  type AccountSlice,
  type PanelOrder,
  type PanelPosition,
} from '../api/account-api';

const warn = (what: string) => (e: unknown) => console.warn(`[conta] ${what}:`, e);

/** Opens the engine's account of this page once; its slice follows every change of account. */
export function useMarketsAccount(): AccountSlice {
  useEffect(() => {
    accountOpen().catch(warn('abrir'));
  }, []);
  return useSlice<AccountSlice>(kAccountSlice) ?? {};
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export function formatPercent(value: number, locale: string): string {
  const text = Math.abs(value).toLocaleString(locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 });
  const rounded = Number(Math.abs(value).toFixed(2));
  const sign = value < 0 && rounded !== 0 ? '-' : value > 0 && rounded !== 0 ? '+' : '';
  return `${sign}${text}%`;
}

const cents = (price: number, locale: string) =>
  `${(price * 100).toLocaleString(locale, { minimumFractionDigits: 1, maximumFractionDigits: 1 })}¢`;

/** "<part before the first colon> — <part after it> · <outcome>" when the title has a colon, else "<title> · <outcome>". */
export function positionTarget(p: PanelPosition): LadderTarget {
  const colon = p.title.indexOf(':');
  const base = colon >= 0 ? `${p.title.slice(0, colon).trim()} — ${p.title.slice(colon + 1).trim()}` : p.title;
  return {
    tokenId: p.tokenId,
    title: `${base} · ${p.outcome || '?'}`,
    oppTokenId: p.oppTokenId,
    oppLabel: p.oppOutcome,
    conditionId: p.conditionId,
    eventId: p.eventId,
  };
}

/** "pUSD <balance>" while a wallet is connected and its balance known. */
export function BalanceChip({ account }: { account: AccountSlice }) {
  const text = useT();
  useLang();
  if (!account.conectado || !finite(account.saldo)) return null;
  const value = account.saldo.toLocaleString(currentLocale(), { minimumFractionDigits: 2, maximumFractionDigits: 2 });
  return (
    <span className="balance-chip" data-testid="balance" title={text.mercados.saldo}>
      pUSD {value}
    </span>
  );
}

function PositionRow({ p, settled }: { p: PanelPosition; settled?: boolean }) {
  const locale = currentLocale();
  const open = () => openLadderWindow(positionTarget(p)).catch(warn('abrir ladder'));
  return (
    <li className={settled ? 'position-row settled' : 'position-row'} data-token={p.tokenId} onClick={open}>
      <span className="position-title">{p.title || t().mercados.mercadoSemNome}</span>
      <span className="position-outcome">{p.outcome || '?'}</span>
      <span className="position-prices">
        {cents(p.avgPrice, locale)} → {cents(p.curPrice, locale)}
      </span>
      <span className="position-value">{formatMoney(p.value, locale, false, true)}</span>
      <span className={p.pnl < 0 ? 'position-pnl loss' : 'position-pnl profit'}>
        {formatMoney(p.pnl, locale, true, true)} ({formatPercent(p.pctPnl, locale)})
      </span>
    </li>
  );
}

export function PositionsPanel({ account }: { account: AccountSlice }) {
  const text = useT();
  useLang();
  const [settledOpen, setSettledOpen] = useState(false);
  const locale = currentLocale();
  const refresh = () => accountPositions().catch((e: unknown) => toastError(t().avisos.erroBuscarPosicoes, e));
  useEffect(() => {
    if (account.funder) refresh(); // nothing is read while the funder is unknown
  }, [account.funder]);
  const positions = account.posicoes;
  const active = positions?.active ?? [];
  const settled = positions?.settled ?? [];
  const totals = positions?.totals;
  const profit = totals
    ? `${formatMoney(totals.pnl, locale, true, true)} (${formatPercent(totals.invested > 0 ? (totals.pnl / totals.invested) * 100 : 0, locale)})`
    : '';
  return (
    <section className="account-panel positions-panel" data-panel="positions" aria-busy={!!account.posicoesCarregando}>
      <header>
        <span>
          {text.mercados.emJogo(active.length)}
          {totals ? ` · ${text.mercados.emJogoTotal(formatMoney(totals.value, locale, false, true), profit)}` : ''}
        </span>
        <button type="button" data-action="refresh-positions" title={text.mercados.atualizar} disabled={!account.funder} onClick={refresh}>
          ↻
        </button>
      </header>
      {active.length === 0 ? (
        <p className="panel-empty">{text.mercados.semPosicoes}</p>
      ) : (
        <ul>
          {active.map((p) => (
            <PositionRow key={p.tokenId} p={p} />
          ))}
        </ul>
      )}
      {settled.length > 0 && (
        <>
          <button type="button" className="settled-header" aria-expanded={settledOpen} onClick={() => setSettledOpen(!settledOpen)}>
            {text.mercados.encerradas(settled.length)}
            {positions && positions.redeemableCount > 0 ? ` ${text.mercados.aResgatar(positions.redeemableCount)}` : ''}
          </button>
          {settledOpen && (
            <ul>
              {settled.map((p) => (
                <PositionRow key={p.tokenId} p={p} settled />
              ))}
            </ul>
          )}
        </>
      )}
    </section>
  );
}

function OrderRow({ o }: { o: PanelOrder }) {
  const text = useT();
  const [busy, setBusy] = useState(false);
  const cancel = () => {
    setBusy(true);
    accountCancel(o.id).then(
      () => toast({ title: t().avisos.sucesso, description: t().avisos.ordemCancelada }),
      (e: unknown) => {
        setBusy(false);
        toastError(t().avisos.erroCancelar, e);
      },
    );
  };
  const odds = o.preco > 0 && o.preco < 1 ? formatOdds(o.preco, 2) : '—';
  return (
    <li className="order-row" data-order={o.id}>
      <span className={o.lado === 'BUY' ? 'order-side back' : 'order-side lay'}>{o.lado}</span>
      <span className="order-odds">odd {odds}</span>
      <span className="order-size">
        {o.combinado}/{o.original}
      </span>
      <button type="button" data-action="cancel-order" disabled={busy} onClick={cancel}>
        {text.mercados.cancelar}
      </button>
    </li>
  );
}

export function OrdersPanel({ account }: { account: AccountSlice }) {
  const text = useT();
  const refresh = () => accountOrders().catch((e: unknown) => toastError(t().avisos.erroBuscarOrdens, e));
  useEffect(() => {
    refresh();
  }, []);
  const orders = account.ordens ?? [];
  return (
    <section className="account-panel orders-panel" data-panel="orders" aria-busy={!!account.ordensCarregando}>
      <header>
        <span>{text.mercados.ordensAbertasContagem(orders.length)}</span>
        <button type="button" data-action="refresh-orders" title={text.mercados.atualizar} onClick={refresh}>
          ↻
        </button>
      </header>
      {orders.length === 0 ? (
        <p className="panel-empty">{text.mercados.semOrdens}</p>
      ) : (
        <ul>
          {orders.map((o) => (
            <OrderRow key={o.id} o={o} />
          ))}
        </ul>
      )}
    </section>
  );
}
