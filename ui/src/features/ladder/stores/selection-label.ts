// The name a ladder shows for its selection, from a title "<event> — <market> · <selection>".

const kOverUnder: ReadonlySet<string> = new Set(['over', 'under', 'acima', 'abaixo', 'mais', 'menos', 'sim', 'nao', 'yes', 'no']);

/** Lower case without accents (the forms the word lists and period codes are written in). */
export function plain(text: string): string {
  return text.normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();
}

/** The market and the selection of a title: the selection after the last " · ", the market after the last " — " before it. */
export function splitTitle(title: string): { event: string; market: string; selection: string } {
  const trimmed = title.trim();
  const dot = trimmed.lastIndexOf(' · ');
  if (dot < 0) return { event: '', market: '', selection: trimmed };
  const selection = trimmed.slice(dot + 3).trim();
  const before = trimmed.slice(0, dot);
  const dash = before.lastIndexOf(' — ');
  if (dash < 0) return { event: '', market: before.trim(), selection };
  return { event: before.slice(0, dash).trim(), market: before.slice(dash + 3).trim(), selection };
}

export const isOverUnderWord = (selection: string) => kOverUnder.has(plain(selection.trim()));

/** The last number written in `market` ("2.5", "-1.5"); a sign glued to a word or number ("2024-25") is not kept. */
export function lastNumber(market: string): string | null {
  let last: string | null = null;
  for (const m of market.matchAll(/[-+]?\d+(?:[.,]\d+)?/g)) {
    const before = m.index! > 0 ? market[m.index! - 1] : ' ';
    last = /[-+]/.test(m[0][0]) && /[\p{L}\p{N}]/u.test(before) ? m[0].slice(1) : m[0];
  }
  return last;
}

const kOrdinal = '(?:st|nd|rd|th|º|o)?';
const kPeriodRules: readonly [RegExp, (m: RegExpMatchArray) => string][] = [
  [/(?:^|[^\p{L}\p{N}])(?:first|1st|primeiro|1º|1o)\s+(?:half|tempo)(?![\p{L}\p{N}])/u, () => '1H'],
  [/(?:^|[^\p{L}\p{N}])(?:second|2nd|segundo|2º|2o)\s+(?:half|tempo)(?![\p{L}\p{N}])/u, () => '2H'],
  [/(?:^|[^\p{L}\p{N}])h([12])(?![\p{L}\p{N}])/u, (m) => `${m[1]}H`],
  [new RegExp(`(?:^|[^\\p{L}\\p{N}])([1-4])${kOrdinal}\\s*(?:quarter|quarto)(?![\\p{L}\\p{N}])`, 'u'), (m) => `${m[1]}Q`],
  [/(?:^|[^\p{L}\p{N}])q([1-4])(?![\p{L}\p{N}])/u, (m) => `${m[1]}Q`],
  [new RegExp(`(?:^|[^\\p{L}\\p{N}])([1-5])${kOrdinal}\\s*set(?![\\p{L}\\p{N}])`, 'u'), (m) => `${m[1]}S`],
  [/(?:^|[^\p{L}\p{N}])set\s*([1-5])(?![\p{L}\p{N}])/u, (m) => `${m[1]}S`],
  [new RegExp(`(?:^|[^\\p{L}\\p{N}])([1-3])${kOrdinal}\\s*(?:period|periodo)(?![\\p{L}\\p{N}])`, 'u'), (m) => `${m[1]}P`],
  [/(?:^|[^\p{L}\p{N}])(?:overtime|extra time|prorrogacao|ot)(?![\p{L}\p{N}])/u, () => 'OT'],
  [/(?:^|[^\p{L}\p{N}])(?:half|tempo|quarter|quarto|period|periodo|inning|entrada|set|sets)(?![\p{L}\p{N}])/u, () => ''],
];

/** The period a market is about: "1H", "2Q", "3S", "1P", "OT", "" (a named part without a code) or "FT". */
export function periodCode(market: string): string {
  const text = plain(market);
  for (const [pattern, code] of kPeriodRules) {
    const m = text.match(pattern);
    if (m) return code(m);
  }
  return 'FT';
}

/** The label of `selection` in `market`: over/under words take the market's line, and the period code leads. */
export function labelOf(market: string, selection: string): string {
  if (selection === '' || market === '') return selection;
  const overUnder = isOverUnderWord(selection);
  const line = overUnder ? lastNumber(market) : null;
  const base = overUnder ? (line !== null ? `${selection} ${line}` : `${selection} · ${market}`) : selection;
  const code = periodCode(market);
  if (code === '') return base;
  if (code === 'FT') {
    const [word, ...rest] = selection.trim().split(/\s+/);
    const withNumber = rest.length === 0 || (rest.length === 1 && /^[-+]?\d+(?:[.,]\d+)?$/.test(rest[0]));
    return isOverUnderWord(word) && withNumber ? `FT ${base}` : base;
  }
  return `${code} ${base}`;
}

/** The selection label of a ladder title. */
export function selectionLabel(title: string): string {
  const { market, selection } = splitTitle(title);
  return labelOf(market, selection);
}
