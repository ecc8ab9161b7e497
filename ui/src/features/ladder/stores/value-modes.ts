// How a stake number is read, and which mode a window uses.
import type { ValueMode } from '../../../lib/ladder-settings';
import type { Side } from '../grid';

export const kModeLetters: Readonly<Record<ValueMode, string>> = { cotas: 'C', stake: '$', liability: 'R' };

/** Shares for stake `s` at row price `p`: cotas s; stake s / p; liability s / p for a back, s / (1 - p) for a lay. */
export function sharesFor(stake: number, price: number, mode: ValueMode, side: Side): number {
  if (mode === 'cotas') return stake;
  if (mode === 'liability' && side === 'lay') return stake / (1 - price);
  return stake / price;
}

/** The window's own mode when the layout asks for one per window and one was chosen; else the layout's. */
export function effectiveMode(layout: { valorPorJanela: boolean; valueMode: ValueMode }, own: ValueMode | null): ValueMode {
  return layout.valorPorJanela && own !== null ? own : layout.valueMode;
}

export function nextMode(mode: ValueMode): ValueMode {
  return mode === 'cotas' ? 'stake' : mode === 'stake' ? 'liability' : 'cotas';
}

export const isMoneyMode = (mode: ValueMode) => mode !== 'cotas';
