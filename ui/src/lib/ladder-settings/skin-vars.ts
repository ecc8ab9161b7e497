// The style variables of the skins: the ladder's on the document root, the markets list's on its own container.
import { useEffect, useMemo } from 'react';
import { useTheme } from '../theme/theme';
import { luminance, mixColors } from './colors';
import { kMarketsColors, useMarketsSkin, type MarketsSkin } from './markets-skin';
import { colorOf, kFonts, kLadderColors, useLadderSkin, type ColorId, type LadderSkin } from './skin';
import './skin-vars.css';

const kBlack = '#000000';
const kWhite = '#ffffff';

/** Factory values of the derived variables that follow an override only (the mixes follow every colour). */
export const kDerivedFactory = {
  '--gt-title-a': '#4a8fd4',
  '--gt-title-c': '#0d3f80',
  '--gt-border': '#0d3f80',
  '--gt-ltp-edge': '#4caf50',
  '--gt-mybet-ink': '#10203f',
} as const;

const ladderColor = (skin: Pick<LadderSkin, 'colors'>, id: ColorId) => colorOf(skin.colors, kLadderColors.find((c) => c.id === id)!);

/** The grid's mixes of the current colours (override or factory). */
export function gridMixVars(skin: Pick<LadderSkin, 'colors'>): Record<string, string> {
  const c = (id: ColorId) => ladderColor(skin, id);
  return {
    '--gt-back-lit': mixColors(c('back'), c('paper'), 0.56),
    '--gt-lay-lit': mixColors(c('lay'), c('paper'), 0.45),
    '--gt-grid-soft': mixColors(c('grid'), c('paper'), 0.43),
    '--gt-ink-soft': mixColors(c('ink'), c('paper'), 0.69),
    '--gt-ink-faint': mixColors(c('ink'), c('paper'), 0.44),
    '--gt-flight': mixColors(c('ink'), c('face'), 0.18),
  };
}

/** Ink on my-order cells: dark on a light colour, light on a dark one. */
export const mybetInkFor = (color: string) => (luminance(color) > 140 ? '#0d0d0d' : '#f2f2f2');

/** Every variable the ladder skin sets on a window's root; what is absent keeps its factory value from the CSS. */
export function ladderSkinVars(skin: LadderSkin): Record<string, string> {
  const vars: Record<string, string> = {
    '--gt-fs-grid': `${skin.fontSize}px`,
    '--gt-fs-odd': `${Math.max(8, skin.fontSize + skin.oddBoost)}px`,
    '--gt-row-h': `${skin.rowHeight}px`,
    '--gt-hdr-h': `${Math.max(16, skin.rowHeight)}px`,
  };
  if (skin.fontFamily !== 'tahoma') vars['--gt-font'] = kFonts.find((f) => f.id === skin.fontFamily)!.stack;
  for (const spec of kLadderColors) {
    const override = skin.colors[spec.id];
    if (override) vars[spec.variable] = override;
  }
  const { ltp, mybetBack, mybetLay, title } = skin.colors;
  if (ltp) vars['--gt-ltp-edge'] = mixColors(ltp, kBlack, 0.6);
  const mybet = mybetBack ?? mybetLay;
  if (mybet) vars['--gt-mybet-ink'] = mybetInkFor(mybet);
  if (title) {
    vars['--gt-title-a'] = mixColors(title, kWhite, 0.68);
    vars['--gt-title-c'] = mixColors(title, kBlack, 0.74);
    vars['--gt-border'] = vars['--gt-title-c'];
  }
  return { ...vars, ...gridMixVars(skin) };
}

/** Every variable name `ladderSkinVars` may set. */
export const kLadderSkinVarNames: readonly string[] = [
  '--gt-fs-grid', '--gt-fs-odd', '--gt-row-h', '--gt-hdr-h', '--gt-font',
  ...kLadderColors.map((c) => c.variable),
  ...Object.keys(kDerivedFactory),
  ...Object.keys(gridMixVars({ colors: {} })),
];

/** Removes every ladder skin variable from `root`, back to the factory values of the style sheet. */
export function clearLadderSkinVars(root: HTMLElement = document.documentElement): void {
  for (const name of kLadderSkinVarNames) root.style.removeProperty(name);
}

/** Sets `skin`'s variables on `root`, first removing the ones a previous skin set. */
export function applyLadderSkinVars(skin: LadderSkin, root: HTMLElement = document.documentElement): void {
  clearLadderSkinVars(root);
  for (const [name, value] of Object.entries(ladderSkinVars(skin))) root.style.setProperty(name, value);
}

/**
 * Keeps the stored ladder skin on the document root while the window is in classic mode (any window's change
 * reaches it); removes it when the mode leaves classic or the view goes away.
 */
export function useLadderSkinVars(root: HTMLElement = document.documentElement): void {
  const skin = useLadderSkin().value;
  const classic = useTheme((state) => state.mode === 'classic');
  useEffect(() => {
    if (!classic) return;
    applyLadderSkinVars(skin, root);
    return () => clearLadderSkinVars(root);
  }, [skin, classic, root]);
}

/**
 * The markets list's variables: each override under its variable; a light ink on a dark odd button; and the
 * title bar's colours (`--gt-title-*`, `--gt-border`) from the app blue. Scoped to the markets container, so a
 * ladder's title colours on the window root stay the ladder skin's.
 */
export function marketsSkinVars(skin: MarketsSkin): Record<string, string> {
  const vars: Record<string, string> = {};
  for (const spec of kMarketsColors) {
    const override = skin.colors[spec.id];
    if (override) vars[spec.variable] = override;
  }
  const color = (id: (typeof kMarketsColors)[number]['id']) => colorOf(skin.colors, kMarketsColors.find((c) => c.id === id)!);
  const blue = color('azul');
  if (luminance(color('odd')) <= 140) vars['--mk-odd-ink'] = mixColors(blue, kWhite, 0.32);
  vars['--gt-title-a'] = mixColors(blue, kWhite, 0.78);
  vars['--gt-title-b'] = blue;
  vars['--gt-title-c'] = mixColors(blue, kBlack, 0.72);
  vars['--gt-border'] = vars['--gt-title-c'];
  return vars;
}

/** The stored markets-list skin as an inline style for the container of the markets list (or its preview). */
export function useMarketsSkinStyle(): Record<string, string> {
  const skin = useMarketsSkin().value;
  return useMemo(() => marketsSkinVars(skin), [skin]);
}
