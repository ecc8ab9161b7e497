// The header's result: what the user takes if this outcome wins (W) or loses (L), and the projection of a click.
import type { ValueMode } from '../../../lib/ladder-settings';
import { feeOf, type FeeParams, type Side } from '../grid';
import type { Conta } from './account';
import { sharesFor } from './value-modes';

export interface ResultFigures {
  known: boolean;
  approx: boolean;
  hasPosition: boolean;
  /** The shown realised result R (realised minus fees). */
  realised: number;
  win: number;
  lose: number;
  edge: number;
  locked: boolean;
}

/** The engine's figures of the window's market: W and L from the shown result, unknown until a read or a cached record. */
export function resultFigures(conta: Conta | undefined): ResultFigures {
  if (!conta || !conta.pnlConhecido)
    return { known: false, approx: false, hasPosition: false, realised: 0, win: 0, lose: 0, edge: 0, locked: false };
  const edge = Math.min(conta.ifWins, conta.ifLoses);
  return {
    known: true,
    approx: conta.pnlApprox,
    hasPosition: conta.hasPosition,
    realised: conta.realizedPnl,
    win: conta.ifWins,
    lose: conta.ifLoses,
    edge,
    locked: conta.locked,
  };
}

export interface Projection {
  win: number;
  lose: number;
  fee: number;
}

/** W and L after a click of `stake` on `side` at row price `price` (fees only when given, i.e. `showFees` on). */
export function projectClick(figures: ResultFigures, side: Side, price: number, stake: number, mode: ValueMode, fees: FeeParams | null): Projection {
  const shares = sharesFor(stake, price, mode, side);
  const gain = side === 'back' ? shares * (1 - price) : shares * price;
  const risk = side === 'back' ? shares * price : shares * (1 - price);
  const fee = fees ? feeOf(shares, side === 'back' ? price : 1 - price, fees) : 0;
  if (side === 'back') return { win: figures.win + gain - fee, lose: figures.lose - risk - fee, fee };
  return { win: figures.win - risk - fee, lose: figures.lose + gain - fee, fee };
}

/**
 * "$" and the absolute value (2 decimals, none from 1000 unless `cents`), "-" when negative, "+" when positive if
 * `signed`.
 */
export function formatMoney(value: number, locale: string, signed = false, cents = false): string {
  const abs = Math.abs(value);
  const digits = abs >= 1000 && !cents ? 0 : 2;
  const text = abs.toLocaleString(locale, { minimumFractionDigits: digits, maximumFractionDigits: digits });
  const rounded = Number(abs.toFixed(digits));
  const sign = value < 0 && rounded !== 0 ? '-' : signed && value > 0 && rounded !== 0 ? '+' : '';
  return `${sign}$${text}`;
}

export type Tone = 'profit' | 'loss' | 'flat';

export const toneOf = (value: number): Tone => (value >= 0.005 ? 'profit' : value <= -0.005 ? 'loss' : 'flat');
