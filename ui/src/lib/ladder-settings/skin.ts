// The ladder skin record (`velkor_ladder_skin`): font, sizes and colour overrides, with its fonts and palettes.
import { PrefsStore, type PrefsBinding } from '../prefs/prefs-store';
import { isHexColor } from './colors';

export type FontId = 'tahoma' | 'system' | 'narrow' | 'mono';
export type ColorGroup = 'janela' | 'grade' | 'book' | 'minhas' | 'marcadores' | 'cursor';
export type ColorId =
  | 'title' | 'paper' | 'ink' | 'grid' | 'face' | 'back' | 'backInk' | 'lay' | 'layInk'
  | 'mybetBack' | 'mybetLay' | 'ltp' | 'profit' | 'loss' | 'barUp' | 'barDn' | 'hoverBook' | 'hoverOdd';
export type PaletteId = 'classica' | 'contraste' | 'suave' | 'escuro';
export type ColorMap<Id extends string> = Partial<Record<Id, string>>;

export interface LadderSkin {
  fontSize: number;
  oddBoost: number;
  rowHeight: number;
  fontFamily: FontId;
  colors: ColorMap<ColorId>;
}

export const kFonts: readonly { id: FontId; stack: string }[] = [
  { id: 'tahoma', stack: 'Tahoma, "Segoe UI", "Helvetica Neue", Arial, sans-serif' },
  { id: 'system', stack: 'system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif' },
  { id: 'narrow', stack: '"Arial Narrow", "Liberation Sans Narrow", "Helvetica Neue Condensed", Tahoma, sans-serif' },
  { id: 'mono', stack: 'ui-monospace, SFMono-Regular, Menlo, Consolas, "Liberation Mono", monospace' },
];

export interface ColorSpec<Id extends string, Group extends string> {
  id: Id;
  group: Group;
  variable: string;
  factory: string;
}

export const kColorGroups: readonly ColorGroup[] = ['janela', 'grade', 'book', 'minhas', 'marcadores', 'cursor'];

export const kLadderColors: readonly ColorSpec<ColorId, ColorGroup>[] = [
  { id: 'title', group: 'janela', variable: '--gt-title-b', factory: '#1c5aa8' },
  { id: 'paper', group: 'grade', variable: '--gt-paper', factory: '#ffffff' },
  { id: 'ink', group: 'grade', variable: '--gt-ink', factory: '#000000' },
  { id: 'grid', group: 'grade', variable: '--gt-grid', factory: '#808080' },
  { id: 'face', group: 'grade', variable: '--gt-face', factory: '#d4d0c8' },
  { id: 'back', group: 'book', variable: '--gt-back', factory: '#c6cee4' },
  { id: 'backInk', group: 'book', variable: '--gt-back-ink', factory: '#000080' },
  { id: 'lay', group: 'book', variable: '--gt-lay', factory: '#edb9d1' },
  { id: 'layInk', group: 'book', variable: '--gt-lay-ink', factory: '#800040' },
  { id: 'mybetBack', group: 'minhas', variable: '--gt-mybet-back', factory: '#7f9fd8' },
  { id: 'mybetLay', group: 'minhas', variable: '--gt-mybet-lay', factory: '#dd93b8' },
  { id: 'ltp', group: 'marcadores', variable: '--gt-ltp', factory: '#90ee90' },
  { id: 'profit', group: 'marcadores', variable: '--gt-profit', factory: '#008000' },
  { id: 'loss', group: 'marcadores', variable: '--gt-loss', factory: '#cc0000' },
  { id: 'barUp', group: 'marcadores', variable: '--gt-bar-up', factory: '#90ee90' },
  { id: 'barDn', group: 'marcadores', variable: '--gt-bar-dn', factory: '#ff9999' },
  { id: 'hoverBook', group: 'cursor', variable: '--gt-hover-book', factory: '#ff8c00' },
  { id: 'hoverOdd', group: 'cursor', variable: '--gt-hover-odd', factory: '#0a84ff' },
];

export const kLadderPalettes: readonly { id: PaletteId; colors: ColorMap<ColorId> }[] = [
  { id: 'classica', colors: {} },
  {
    id: 'contraste',
    colors: {
      grid: '#4a4a4a', back: '#a3b8e8', backInk: '#00003d', lay: '#eb96c1', layInk: '#5c002e', mybetBack: '#4a7ad0',
      mybetLay: '#d4649c', ltp: '#5ce65c', profit: '#006b00', loss: '#c40000', barUp: '#7ce07c', barDn: '#ff8080',
    },
  },
  {
    id: 'suave',
    colors: {
      paper: '#fcfcfd', grid: '#bcbcbc', face: '#e8e5df', back: '#dae2f3', backInk: '#2a3d70', lay: '#f4d5e4',
      layInk: '#7a2b52', mybetBack: '#9db4e0', mybetLay: '#e6afca', ltp: '#c9efc9', profit: '#2e7d32', loss: '#c62828',
      barUp: '#d3eed3', barDn: '#f6d2d2',
    },
  },
  {
    id: 'escuro',
    colors: {
      paper: '#161719', ink: '#e4e4e6', grid: '#3d3f44', face: '#2b2d31', back: '#24405f', backInk: '#a9cbf2',
      lay: '#5b2542', layInk: '#f2acce', mybetBack: '#3d74b8', mybetLay: '#ad4d83', ltp: '#2f6b34', profit: '#4ade80',
      loss: '#f87171', barUp: '#2c5c30', barDn: '#6d2c2c',
    },
  },
];

export const kSkinRanges = {
  fontSize: { min: 8, max: 18, factory: 11 },
  oddBoost: { min: -2, max: 8, factory: 0 },
  rowHeight: { min: 12, max: 40, factory: 18 },
} as const;

export const kDefaultSkin: Readonly<LadderSkin> = Object.freeze({
  fontSize: kSkinRanges.fontSize.factory,
  oddBoost: kSkinRanges.oddBoost.factory,
  rowHeight: kSkinRanges.rowHeight.factory,
  fontFamily: 'tahoma',
  colors: {},
});

/** A number or numeric text, rounded and clamped to the field's range; else the field's factory value. */
function readSize(stored: unknown, range: { min: number; max: number; factory: number }): number {
  const n = typeof stored === 'number' ? stored : typeof stored === 'string' && stored.trim() !== '' ? Number(stored) : NaN;
  return Number.isFinite(n) ? Math.min(range.max, Math.max(range.min, Math.round(n))) : range.factory;
}

/** Known ids whose value is "#" and 3 or 6 hex digits, in lower case; everything else dropped. */
export function readColors<Id extends string>(stored: unknown, table: readonly { id: Id }[]): ColorMap<Id> {
  const colors: ColorMap<Id> = {};
  if (typeof stored !== 'object' || stored === null || Array.isArray(stored)) return colors;
  for (const { id } of table) {
    const value = (stored as Record<string, unknown>)[id];
    if (Object.prototype.hasOwnProperty.call(stored, id) && isHexColor(value)) colors[id] = value.toLowerCase();
  }
  return colors;
}

export function normaliseSkin(raw: unknown): LadderSkin {
  const r = typeof raw === 'object' && raw !== null && !Array.isArray(raw) ? (raw as Record<string, unknown>) : {};
  const font = kFonts.find((f) => f.id === r.fontFamily);
  return {
    fontSize: readSize(r.fontSize, kSkinRanges.fontSize),
    oddBoost: readSize(r.oddBoost, kSkinRanges.oddBoost),
    rowHeight: readSize(r.rowHeight, kSkinRanges.rowHeight),
    fontFamily: font ? font.id : kDefaultSkin.fontFamily,
    colors: readColors(r.colors, kLadderColors),
  };
}

/** A palette is active when the overrides are exactly its overrides: the same ids with the same values. */
export function isPaletteActive<Id extends string>(colors: ColorMap<Id>, palette: ColorMap<Id>): boolean {
  const ids = Object.keys(colors) as Id[];
  return ids.length === Object.keys(palette).length && ids.every((id) => palette[id] === colors[id]);
}

/** The colour shown for `id`: its override, else its factory value. */
export function colorOf<Id extends string>(colors: ColorMap<Id>, spec: { id: Id; factory: string }): string {
  return colors[spec.id] ?? spec.factory;
}

export function withoutColor<Id extends string>(colors: ColorMap<Id>, id: Id): ColorMap<Id> {
  const rest = { ...colors };
  delete rest[id];
  return rest;
}

export const ladderSkinPrefs = PrefsStore<LadderSkin>('velkor_ladder_skin', kDefaultSkin, normaliseSkin);

/** The skin record, re-read when any window changes it, with `update` (merge) and `reset`. */
export function useLadderSkin(): PrefsBinding<LadderSkin> {
  return ladderSkinPrefs.use();
}
