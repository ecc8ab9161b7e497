// The words of the markets list: time badges, volumes and odds.
import type { Catalogue } from '../../../lib/i18n/catalogue';
import { formatOdds } from '../../ladder/grid/formats';
import type { TimeBadge } from '../api/catalogue-api';

const two = (n: number) => String(Math.max(0, Math.trunc(n))).padStart(2, '0');
export const clockText = (hour: number, minute: number) => `${two(hour)}:${two(minute)}`;

/** One formatter per locale: building an Intl formatter costs far more than using it, and rows draw many. */
function perLocale<F>(make: (locale: string) => F): (locale: string) => F {
  const made = new Map<string, F>();
  return (locale) => {
    let f = made.get(locale);
    if (f === undefined) made.set(locale, (f = make(locale)));
    return f;
  };
}
const weekdayFormat = perLocale((locale) => new Intl.DateTimeFormat(locale, { weekday: 'short', timeZone: 'UTC' }));
const dollarFormat = perLocale(
  (locale) => new Intl.NumberFormat(locale, { style: 'currency', currency: 'USD', maximumFractionDigits: 0, minimumFractionDigits: 0 }),
);

/** Builds the list's formatters for `locale` ahead of need (the first build of each loads locale data: tens of ms). */
export function prepareFormats(locale: string): void {
  weekdayFormat(locale);
  dollarFormat(locale);
}

/** The short weekday name (0 = Sunday) in `locale`. */
export function weekdayShort(day: number, locale: string): string {
  const d = ((Math.trunc(day) % 7) + 7) % 7;
  return weekdayFormat(locale).format(new Date(Date.UTC(2026, 0, 4 + d)));
}

/** The badge's text in the catalogue's language; an unknown badge gives no text. */
export function badgeText(t: TimeBadge, text: Catalogue, locale: string): string {
  const time = clockText(t.hora, t.minuto);
  const weekday = () => `${weekdayShort(t.diaSemana, locale)} ${time}`;
  const w = text.tempo;
  switch (t.badge) {
    case 'aoVivo': return w.aoVivo;
    case 'aguardandoResultado': return w.aguardandoResultado;
    case 'emAndamento': return w.emAndamento;
    case 'resolvendo': return w.resolvendo;
    case 'comecando': return w.comecando;
    case 'comecou': return w.comecou(t.quando === 'ontem' ? w.ontemAs(time) : t.quando === 'diaDaSemana' ? weekday() : time);
    case 'comecaEm': return w.comecaEmMin(t.n);
    case 'resolveEm': return w.resolveEmMin(t.n);
    case 'hoje': return w.hojeAs(time);
    case 'resolveHoje': return w.resolveHojeAs(time);
    case 'amanha': return w.amanhaAs(time);
    case 'resolveAmanha': return w.resolveAmanha;
    case 'diaDaSemana': return weekday();
    case 'emDias': return w.emDias(t.n);
    case 'resolveEmDias': return w.resolveEmDias(t.n);
    case 'emMeses': return w.emMeses(t.n);
    case 'emAnos': return w.emAnos(t.n);
    default: return '';
  }
}

/** "$12M", "$1,5k", "$850"; nothing gives empty text. */
export function formatVolumeShort(value: number | undefined): string {
  if (value === undefined || !Number.isFinite(value) || value < 0) return '';
  const scaled = (x: number) => (x >= 10 ? String(Math.round(x)) : x.toFixed(1).replace('.', ','));
  if (value >= 1_000_000) return `$${scaled(value / 1_000_000)}M`;
  if (value >= 1000) return `$${scaled(value / 1000)}k`;
  return `$${Math.floor(value)}`;
}

/** Two lines: the traded volume and the liquidity resting in the book, in dollars without decimals. */
export function volumeTooltip(money: { volume?: number; liquidez?: number }, text: Catalogue, locale: string): string {
  const usd = dollarFormat(locale);
  const volume = money.volume !== undefined ? text.mercados.volumeNegociado(usd.format(money.volume)) : text.mercados.volumeNaoInformado;
  const liquidez = money.liquidez !== undefined ? text.mercados.liquidez(usd.format(money.liquidez)) : text.mercados.liquidezNaoInformada;
  return `${volume}\n${liquidez}`;
}

/** A price as a probability in (0, 1], or null when it is not one. */
export function priceOf(value: unknown): number | null {
  const p = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  return Number.isFinite(p) && p > 0 && p <= 1 ? p : null;
}

/** Decimal odds 1 / price with two decimals, or "—" for a price that is not a probability. */
export function oddsText(price: unknown): string {
  const p = priceOf(price);
  return p === null ? '—' : formatOdds(p, 2);
}

/** The sum of the known amounts; nothing when none is known. */
export function sumMoney(list: readonly ({ volume?: number; liquidez?: number } | undefined)[]): { volume?: number; liquidez?: number } {
  const add = (field: 'volume' | 'liquidez') => {
    const known = list.map((m) => m?.[field]).filter((v): v is number => typeof v === 'number' && Number.isFinite(v) && v >= 0);
    return known.length ? known.reduce((a, b) => a + b, 0) : undefined;
  };
  return { volume: add('volume'), liquidez: add('liquidez') };
}
