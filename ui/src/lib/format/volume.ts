// The ladder's volume number format, shared by the grid's VOL column and the chart, in the UI language's locale.

const kFormats = new Map<string, Intl.NumberFormat>();

function numberFormat(locale: string, options: Intl.NumberFormatOptions): Intl.NumberFormat {
  const key = `${locale}|${JSON.stringify(options)}`;
  let f = kFormats.get(key);
  if (!f) kFormats.set(key, (f = new Intl.NumberFormat(locale, options)));
  return f;
}

/**
 * Volume text: "" unless > 0; the rounded integer below 9999.5; else thousands ("K") or, from 999 950,
 * millions ("M") with 4 significant digits, and no decimals once the scaled value reaches 9999.5.
 */
export function formatVolume(value: number, locale: string): string {
  if (!(value > 0) || !Number.isFinite(value)) return '';
  const integer = numberFormat(locale, { maximumFractionDigits: 0, useGrouping: false });
  if (value < 9999.5) return integer.format(value);
  const [scaled, suffix] = value >= 999_950 ? [value / 1_000_000, 'M'] : [value / 1000, 'K'];
  const digits = scaled >= 9999.5 ? integer : numberFormat(locale, { minimumSignificantDigits: 4, maximumSignificantDigits: 4, useGrouping: false });
  return `${digits.format(scaled)}${suffix}`;
}
