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

/** A splitter panel's height: the start height plus the upward movement, within min .. fraction of the window. */
export function splitterHeight(start: number, upward: number, min: number, maxFraction: number, windowHeight: number): number {
  const max = Math.max(min, Math.floor(windowHeight * maxFraction));
  return Math.round(Math.min(max, Math.max(min, start + upward)));
}
