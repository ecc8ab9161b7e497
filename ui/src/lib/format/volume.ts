// The ladder's volume number format, shared by the grid's VOL column and the chart.

/**
 * Volume text: "" when not > 0; the rounded integer below 9999.5; else thousands ("K") or, from 999 950,
 * millions ("M") with 4 significant digits, and no decimals once the scaled value reaches 9999.5.
 */
export function formatVolume(value: number): string {
  if (!(value > 0) || !Number.isFinite(value)) return '';
  if (value < 9999.5) return String(Math.round(value));
  const [scaled, suffix] = value >= 999_950 ? [value / 1_000_000, 'M'] : [value / 1000, 'K'];
  return `${scaled.toFixed(decimalsFor4Digits(scaled))}${suffix}`;
}

/** Decimals that keep 4 significant digits of `x` (x >= 1) after rounding; 0 from 999.95 on. */
function decimalsFor4Digits(x: number): number {
  if (x < 9.9995) return 3;
  if (x < 99.995) return 2;
  if (x < 999.95) return 1;
  return 0;
}
