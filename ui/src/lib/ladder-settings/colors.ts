// Colour arithmetic done here because Chromium 102 has no `color-mix`.

/** A number sign and 3 or 6 hexadecimal digits, either case. */
export function isHexColor(value: unknown): value is string {
  return typeof value === 'string' && /^#(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/.test(value);
}

/** The red, green and blue channels (0-255) of a 3- or 6-digit hex colour; throws on anything else. */
export function rgbOf(color: string): [number, number, number] {
  if (!isHexColor(color)) throw new Error(`not a hex colour: ${JSON.stringify(color)}`);
  const digits = color.length === 4 ? [...color.slice(1)].map((d) => d + d).join('') : color.slice(1);
  return [0, 2, 4].map((at) => parseInt(digits.slice(at, at + 2), 16)) as [number, number, number];
}

const hex2 = (n: number) => Math.round(Math.min(255, Math.max(0, n))).toString(16).padStart(2, '0');

/** `weightA` (0-1) of `a` with the rest of `b`, channel by channel, rounded: lower-case "#rrggbb". */
export function mixColors(a: string, b: string, weightA: number): string {
  const w = Math.min(1, Math.max(0, weightA));
  const [x, y] = [rgbOf(a), rgbOf(b)];
  return `#${x.map((c, i) => hex2(c * w + y[i] * (1 - w))).join('')}`;
}

/** Perceived brightness (299 R + 587 G + 114 B) / 1000, from 0 to 255. */
export function luminance(color: string): number {
  const [r, g, b] = rgbOf(color);
  return (299 * r + 587 * g + 114 * b) / 1000;
}
