// Sizes of the collapsed and expanded ladder window.

export interface Size {
  width: number;
  height: number;
}

export const kCollapsedHeight = 42;

/** The collapsed window: height 42, width from the title's length (340..760), or 440 without a title. */
export function collapsedSize(title: string): Size {
  const width = title ? Math.min(Math.max(Math.round(title.length * 6.5 + 90), 340), 760) : 440;
  return { width, height: kCollapsedHeight };
}

/** What collapsing remembers: the inner size, only when its height is above 100 (else what was remembered). */
export function rememberOnCollapse(inner: Size, remembered: Size | null): Size | null {
  return inner.height > 100 ? { ...inner } : remembered;
}

/** Expanding: the remembered width (or the current one) and max(remembered height, 300); 440 wide, 820 high when none. */
export function expandedSize(remembered: Size | null, currentWidth: number): Size {
  if (!remembered) return { width: 440, height: 820 };
  return { width: remembered.width || currentWidth, height: Math.max(remembered.height, 300) };
}

/** The smallest window width: the visible columns' minimum widths plus the grid's surroundings, at least 150. */
export function minWindowWidth(columnsMin: number, windowWidth: number, gridWidth: number): number {
  return Math.max(150, columnsMin + Math.min(60, Math.max(0, windowWidth - gridWidth)));
}

export type PanelKind = 'orders' | 'chart';

/** Panel heights: at least `min`, at most `max` px and `fraction` of the window (the session record's ranges). */
export const kPanelLimits: Readonly<Record<PanelKind, { min: number; max: number; fraction: number }>> = {
  orders: { min: 60, max: 900, fraction: 0.75 },
  chart: { min: 70, max: 600, fraction: 0.6 },
};

/** The panel's height clamped to its limits in a window of `windowHeight` px, as an integer. */
export function clampPanel(kind: PanelKind, height: number, windowHeight: number): number {
  const { min, max, fraction } = kPanelLimits[kind];
  const top = Math.max(min, Math.min(max, Math.floor(windowHeight * fraction)));
  return Math.round(Math.min(top, Math.max(min, Number.isFinite(height) ? height : min)));
}

/** A splitter panel's height: the start height plus the upward movement, clamped to the panel's limits. */
export function splitterHeight(kind: PanelKind, start: number, upward: number, windowHeight: number): number {
  return clampPanel(kind, start + upward, windowHeight);
}
