// Number texts of the grid in the UI language's locale (pt-BR or en-US).

const kFormats = new Map<string, Intl.NumberFormat>();

function format(locale: string, options: Intl.NumberFormatOptions): Intl.NumberFormat {
  const key = `${locale}|${JSON.stringify(options)}`;
  let f = kFormats.get(key);
  if (!f) kFormats.set(key, (f = new Intl.NumberFormat(locale, options)));
  return f;
}

/** ≥ 1 000 000 as millions with one decimal and "M"; ≥ 1000 as thousands with one decimal and "K"; else an integer. */
export function formatCompact(value: number, locale: string): string {
  const oneDecimal = format(locale, { minimumFractionDigits: 1, maximumFractionDigits: 1, useGrouping: false });
  if (value >= 1_000_000) return `${oneDecimal.format(value / 1_000_000)}M`;
  if (value >= 1000) return `${oneDecimal.format(value / 1000)}K`;
  return format(locale, { maximumFractionDigits: 0, useGrouping: false }).format(value);
}

/** Depth: compact from 10 000 up, below that a rounded integer with the locale's thousands separator. */
export function formatDepth(value: number, locale: string): string {
  if (value >= 10_000) return formatCompact(value, locale);
  return format(locale, { maximumFractionDigits: 0, useGrouping: true }).format(value);
}

/** Volume: empty unless > 0; below 9999.5 a rounded integer; above, K or M with 4 significant digits. */
export function formatVolume(value: number, locale: string): string {
  if (!(value > 0)) return '';
  if (value < 9999.5) return format(locale, { maximumFractionDigits: 0, useGrouping: false }).format(value);
  const [scaled, suffix] = value >= 999_950 ? [value / 1_000_000, 'M'] : [value / 1000, 'K'];
  const digits =
    scaled >= 9999.5
      ? format(locale, { maximumFractionDigits: 0, useGrouping: false })
      : format(locale, { minimumSignificantDigits: 4, maximumSignificantDigits: 4, useGrouping: false });
  return `${digits.format(scaled)}${suffix}`;
}

/** Odds 1 / p with the row's decimals (a dot in every language, as odds are written). */
export function formatOdds(price: number, decimals: number): string {
  return (1 / price).toFixed(decimals);
}
