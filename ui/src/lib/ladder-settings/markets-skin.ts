// The markets-list skin record (`velkor_markets_skin`): colour overrides of the markets browser.
import { PrefsStore, type PrefsBinding } from '../prefs/prefs-store';
import { readColors, type ColorMap, type ColorSpec } from './skin';

export type MarketsColorGroup = 'janela' | 'arvore' | 'marcadores';
export type MarketsColorId =
  | 'azul' | 'barra' | 'borda' | 'papel' | 'texto' | 'textoFraco' | 'filete' | 'esporte' | 'liga' | 'hover'
  | 'aoVivo' | 'hora' | 'favorito' | 'odd' | 'lucro' | 'prejuizo';
export type MarketsPaletteId = 'padrao' | 'contraste' | 'suave' | 'escuro';

export interface MarketsSkin {
  colors: ColorMap<MarketsColorId>;
}

export const kMarketsColorGroups: readonly MarketsColorGroup[] = ['janela', 'arvore', 'marcadores'];

export const kMarketsColors: readonly ColorSpec<MarketsColorId, MarketsColorGroup>[] = [
  { id: 'azul', group: 'janela', variable: '--mk-azul', factory: '#2f6fb5' },
  { id: 'barra', group: 'janela', variable: '--mk-barra', factory: '#eef3f9' },
  { id: 'borda', group: 'janela', variable: '--mk-borda', factory: '#c3d4e6' },
  { id: 'papel', group: 'arvore', variable: '--mk-papel', factory: '#ffffff' },
  { id: 'texto', group: 'arvore', variable: '--mk-texto', factory: '#1e293b' },
  { id: 'textoFraco', group: 'arvore', variable: '--mk-texto-fraco', factory: '#94a3b8' },
  { id: 'filete', group: 'arvore', variable: '--mk-filete', factory: '#eef2f7' },
  { id: 'esporte', group: 'arvore', variable: '--mk-esporte', factory: '#dbe9f7' },
  { id: 'liga', group: 'arvore', variable: '--mk-liga', factory: '#e4edf6' },
  { id: 'hover', group: 'arvore', variable: '--mk-hover', factory: '#f2f7fc' },
  { id: 'aoVivo', group: 'marcadores', variable: '--mk-ao-vivo', factory: '#dc2626' },
  { id: 'hora', group: 'marcadores', variable: '--mk-hora', factory: '#047857' },
  { id: 'favorito', group: 'marcadores', variable: '--mk-favorito', factory: '#f59e0b' },
  { id: 'odd', group: 'marcadores', variable: '--mk-odd', factory: '#eaf3fc' },
  { id: 'lucro', group: 'marcadores', variable: '--mk-lucro', factory: '#15803d' },
  { id: 'prejuizo', group: 'marcadores', variable: '--mk-prejuizo', factory: '#b91c1c' },
];

export const kMarketsPalettes: readonly { id: MarketsPaletteId; colors: ColorMap<MarketsColorId> }[] = [
  { id: 'padrao', colors: {} },
  {
    id: 'contraste',
    colors: {
      azul: '#1f5fa8', borda: '#8fa9c6', barra: '#e3ecf6', texto: '#0b1220', textoFraco: '#5b6b7f', filete: '#d7e0ea',
      esporte: '#bcd8f2', liga: '#cfe0f0', hover: '#e2eefb', aoVivo: '#c40000', hora: '#00603f', favorito: '#e08c00',
      odd: '#dcebfa', lucro: '#006b2d', prejuizo: '#a10000',
    },
  },
  {
    id: 'suave',
    colors: {
      azul: '#6f9dcb', borda: '#dde5ee', barra: '#f6f8fb', texto: '#3d4a5c', textoFraco: '#a9b4c2', filete: '#f2f5f9',
      esporte: '#e8f0f8', liga: '#f0f4f9', hover: '#f7fafd', aoVivo: '#e06666', hora: '#4f9078', favorito: '#e8c06a',
      odd: '#f2f7fc', lucro: '#4f9068', prejuizo: '#c07a7a',
    },
  },
  {
    id: 'escuro',
    colors: {
      azul: '#2a4d75', borda: '#3a3f47', barra: '#22252a', papel: '#161719', texto: '#e4e4e6', textoFraco: '#8b909a',
      filete: '#2a2d33', esporte: '#2c3a4c', liga: '#242a33', hover: '#20242a', aoVivo: '#f87171', hora: '#4ade80',
      favorito: '#fbbf24', odd: '#243040', lucro: '#4ade80', prejuizo: '#f87171',
    },
  },
];

export const kDefaultMarketsSkin: Readonly<MarketsSkin> = Object.freeze({ colors: {} });

export function normaliseMarketsSkin(raw: unknown): MarketsSkin {
  const r = typeof raw === 'object' && raw !== null && !Array.isArray(raw) ? (raw as Record<string, unknown>) : {};
  return { colors: readColors(r.colors, kMarketsColors) };
}

export const marketsSkinPrefs = PrefsStore<MarketsSkin>('velkor_markets_skin', kDefaultMarketsSkin, normaliseMarketsSkin);

/** The markets-list skin, re-read when any window changes it, with `update` (merge) and `reset`. */
export function useMarketsSkin(): PrefsBinding<MarketsSkin> {
  return marketsSkinPrefs.use();
}
