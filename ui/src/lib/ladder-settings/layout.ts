// The ladder layout record (`velkor_ladder_layout`): columns and behaviour, shared by every ladder window.
import { storeMirror } from '../../bridge';
import { PrefsStore, type PrefsBinding } from '../prefs/prefs-store';

export type ColumnId = 'trend' | 'pnl' | 'mybets' | 'lay' | 'odd' | 'back' | 'vol' | 'bar';
export type ValueMode = 'cotas' | 'stake' | 'liability';
export type CancelBeforeExit = 'nada' | 'vendas' | 'todas';

export interface ColumnSpec {
  id: ColumnId;
  /** Track "minmax(<minPx>px,<weight>fr)"; a column with `fixedPx` has that fixed track instead. */
  minPx: number;
  weight: number;
  fixedPx?: number;
}

/** The grid's columns in default order, with their track sizes. */
export const kColumns: readonly ColumnSpec[] = [
  { id: 'trend', minPx: 18, weight: 0.9 },
  { id: 'pnl', minPx: 24, weight: 1.1 },
  { id: 'mybets', minPx: 20, weight: 1 },
  { id: 'lay', minPx: 22, weight: 1.05 },
  { id: 'odd', minPx: 32, weight: 1.3 },
  { id: 'back', minPx: 22, weight: 1.05 },
  { id: 'vol', minPx: 18, weight: 0.8 },
  { id: 'bar', minPx: 8, weight: 0, fixedPx: 8 },
];

export const kColumnIds: readonly ColumnId[] = kColumns.map((c) => c.id);
/** The column that can never be hidden. */
export const kFixedColumn: ColumnId = 'odd';
export const kValueModes: readonly ValueMode[] = ['cotas', 'stake', 'liability'];
export const kMaxStakes = 8;
export const kMaxAvisoPlantadaSeg = 3600;

export interface LadderLayout {
  order: ColumnId[];
  hidden: ColumnId[];
  invertOdds: boolean;
  swapDepth: boolean;
  showFees: boolean;
  avisoPlantadaSeg: number;
  cancelarAntesDeSair: CancelBeforeExit;
  juntarAutomatico: boolean;
  stakes: number[];
  valueMode: ValueMode;
  groupTicks: boolean;
  sound: boolean;
  statusBar: boolean;
  menuSoFavoritos: boolean;
  valorPorJanela: boolean;
  tituloUltimaOdd: boolean;
  tituloVolumeTotal: boolean;
  tituloPesoDinheiro: boolean;
}

export const kDefaultLayout: Readonly<LadderLayout> = Object.freeze({
  order: [...kColumnIds],
  hidden: [],
  invertOdds: false,
  swapDepth: false,
  showFees: true,
  avisoPlantadaSeg: 0,
  cancelarAntesDeSair: 'nada',
  juntarAutomatico: true,
  stakes: [10, 50, 100, 200, 500, 1000],
  valueMode: 'cotas',
  groupTicks: true,
  sound: true,
  statusBar: true,
  menuSoFavoritos: false,
  valorPorJanela: false,
  tituloUltimaOdd: false,
  tituloVolumeTotal: false,
  tituloPesoDinheiro: false,
});

const isColumn = (v: unknown): v is ColumnId => typeof v === 'string' && (kColumnIds as readonly string[]).includes(v);

/**
 * Known stored ids in stored order without duplicates; each missing default column goes right after the nearest
 * present column that precedes it in the default order (at the front when none does); any still missing last.
 */
export function readOrder(stored: unknown): ColumnId[] {
  const order: ColumnId[] = [];
  if (Array.isArray(stored)) for (const id of stored) if (isColumn(id) && !order.includes(id)) order.push(id);
  kColumnIds.forEach((id, at) => {
    if (order.includes(id)) return;
    const before = kColumnIds.slice(0, at).reverse().find((prior) => order.includes(prior));
    order.splice(before === undefined ? 0 : order.indexOf(before) + 1, 0, id);
  });
  return order;
}

/** Known ids, no duplicates, never the fixed column. */
export function readHidden(stored: unknown): ColumnId[] {
  const hidden: ColumnId[] = [];
  if (Array.isArray(stored)) for (const id of stored) if (isColumn(id) && id !== kFixedColumn && !hidden.includes(id)) hidden.push(id);
  return hidden;
}

/** Each entry floored, kept when finite and > 0, duplicates dropped, at most 8; nothing left gives the default list. */
export function readStakes(stored: unknown): number[] {
  const stakes: number[] = [];
  if (Array.isArray(stored))
    for (const v of stored) {
      if (typeof v !== 'number' || !Number.isFinite(v)) continue;
      const n = Math.floor(v);
      if (n > 0 && !stakes.includes(n) && stakes.length < kMaxStakes) stakes.push(n);
    }
  return stakes.length ? stakes : [...kDefaultLayout.stakes];
}

/** A number > 0 rounded and capped at 3600; anything else 0. */
export function readAvisoPlantadaSeg(stored: unknown): number {
  return typeof stored === 'number' && Number.isFinite(stored) && stored > 0 ? Math.min(kMaxAvisoPlantadaSeg, Math.round(stored)) : 0;
}

/** A stored mode is kept; else the older `velkor_stakeMode` "1" means money (`liability` when `layMode` says so). */
export function readValueMode(stored: unknown, layMode: unknown, legacyStakeMode: string | null): ValueMode {
  if ((kValueModes as readonly unknown[]).includes(stored)) return stored as ValueMode;
  if (legacyStakeMode === '1') return layMode === 'liability' ? 'liability' : 'stake';
  return 'cotas';
}

/** The stored layout (any JSON value, undefined when absent) as a complete record. */
export function normaliseLayout(raw: unknown, legacyStakeMode: string | null = null): LadderLayout {
  const r = typeof raw === 'object' && raw !== null && !Array.isArray(raw) ? (raw as Record<string, unknown>) : {};
  const yes = (field: keyof LadderLayout) => r[field] !== false; // default true: only a stored false turns it off
  const no = (field: keyof LadderLayout) => r[field] === true; // default false: only a stored true turns it on
  const cancel = r.cancelarAntesDeSair;
  return {
    order: readOrder(r.order),
    hidden: readHidden(r.hidden),
    invertOdds: no('invertOdds'),
    swapDepth: no('swapDepth'),
    showFees: yes('showFees'),
    avisoPlantadaSeg: readAvisoPlantadaSeg(r.avisoPlantadaSeg),
    cancelarAntesDeSair: cancel === 'vendas' || cancel === 'todas' ? cancel : 'nada',
    juntarAutomatico: yes('juntarAutomatico'),
    stakes: readStakes(r.stakes),
    valueMode: readValueMode(r.valueMode, r.layMode, legacyStakeMode),
    groupTicks: yes('groupTicks'),
    sound: yes('sound'),
    statusBar: yes('statusBar'),
    menuSoFavoritos: no('menuSoFavoritos'),
    valorPorJanela: no('valorPorJanela'),
    tituloUltimaOdd: no('tituloUltimaOdd'),
    tituloVolumeTotal: no('tituloVolumeTotal'),
    tituloPesoDinheiro: no('tituloPesoDinheiro'),
  };
}

export const kLegacyStakeModeKey = 'velkor_stakeMode';

function legacyStakeMode(): string | null {
  try {
    return storeMirror().get(kLegacyStakeModeKey);
  } catch {
    return null;
  }
}

export const ladderLayoutPrefs = PrefsStore<LadderLayout>(
  'velkor_ladder_layout',
  kDefaultLayout,
  (raw) => normaliseLayout(raw, legacyStakeMode()),
);

/** The layout record, re-read when any window changes it, with `update` (merge) and `reset`. */
export function useLadderLayout(): PrefsBinding<LadderLayout> {
  return ladderLayoutPrefs.use();
}

/** The columns the grid shows: the layout's order without the hidden ones. */
export function visibleColumns(layout: Pick<LadderLayout, 'order' | 'hidden'>): ColumnId[] {
  return layout.order.filter((id) => id === kFixedColumn || !layout.hidden.includes(id));
}
