/** Shares held of the token and of its opposite, with their average prices. */
export interface Position {
  size: number;
  avgPrice: number;
  oppSize: number;
  oppAvg: number;
}

/** The market's realised result and whether it is known yet. */
export interface Realised {
  value: number;
  known: boolean;
}

/** The market's taker-fee parameters. */
export interface FeeParams {
  rate: number;
  exponent: number;
}

/** A side with at least this many shares is a position (the engine's `hasPosition` uses the same). */
export const kMinPositionShares = 0.01;

export function hasPosition(position: Position | null | undefined): position is Position {
  return !!position && (position.size >= kMinPositionShares || position.oppSize >= kMinPositionShares);
}

/** Taker fee of selling q shares at price x: q × rate × (x × (1 - x))^exponent; 0 outside (0, 1) or for q <= 0. */
export function feeOf(q: number, x: number, fees: FeeParams): number {
  if (!(q > 0) || !(x > 0 && x < 1)) return 0;
  return q * fees.rate * Math.pow(x * (1 - x), fees.exponent);
}

/** Exit fee of closing the net position at row price p. */
export function exitFee(position: Position, p: number, fees: FeeParams): number {
  const net = position.size - position.oppSize;
  if (Math.abs(net) < 0.01) return 0;
  return net > 0 ? feeOf(net, p, fees) : feeOf(-net, 1 - p, fees);
}

/** The result of closing the position at row price p, or null when the `pnl` cell is empty. */
export function pnlAt(p: number, position: Position | null | undefined, realised: Realised, fees: FeeParams | null | undefined): number | null {
  if (!realised.known) return null;
  const open = hasPosition(position);
  if (!open && !(Math.abs(realised.value) > 0.005)) return null;
  if (!open) return realised.value;
  const unrealised = position.size * (p - position.avgPrice) + position.oppSize * (1 - p - position.oppAvg);
  const fee = fees ? exitFee(position, p, fees) : 0;
  return realised.value + unrealised - fee;
}

export function pnlText(value: number): string {
  return Math.abs(value) >= 100 ? value.toFixed(0) : value.toFixed(2);
}

export type Tone = 'profit' | 'loss' | 'faint';

export function pnlTone(value: number): Tone {
  return value >= 0.005 ? 'profit' : value <= -0.005 ? 'loss' : 'faint';
}
