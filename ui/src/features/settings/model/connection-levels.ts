// The connection panel's judgement of its figures: the level of each row, the overall level and its headline, and
// the chart's geometry.
import type { Catalogue } from '../../../lib/i18n';
import type { Estado, Nivel } from '../../../lib/status';

export type Level = 'ok' | 'atencao' | 'problema' | 'neutro';
/** Whole milliseconds, or null for a sample without an answer. */
export type Sample = number | null;

export const kAtencaoMs = 500;
export const kProblemaMs = 1_200;
export const kLevelColors: Record<Level, string> = { ok: '#22c55e', atencao: '#f59e0b', problema: '#ef4444', neutro: '#9ca3af' };

/** One latency: none yet is neutral; no answer or slow enough is a problem. */
export function latencyLevel(sample: Sample | undefined): Level {
  if (sample === undefined) return 'neutro';
  if (sample === null || sample >= kProblemaMs) return 'problema';
  return sample >= kAtencaoMs ? 'atencao' : 'ok';
}

/** The median of the samples that answered (the rounded mean of the two middle ones for an even count). */
export function median(samples: readonly Sample[]): number | undefined {
  const answered = samples.filter((s): s is number => s !== null).sort((a, b) => a - b);
  if (answered.length === 0) return undefined;
  const mid = answered.length >> 1;
  return answered.length % 2 === 1 ? answered[mid] : Math.round((answered[mid - 1] + answered[mid]) / 2);
}

/** The exchange's samples: more than half without an answer is a problem; else the median's level. */
export function exchangeLevel(samples: readonly Sample[]): Level {
  if (samples.length === 0) return 'neutro';
  const unanswered = samples.filter((s) => s === null).length;
  if (unanswered * 2 > samples.length) return 'problema';
  return latencyLevel(median(samples));
}

export const kRows = ['polymarket', 'status', 'regiao', 'book', 'catalogo'] as const;
export type Row = (typeof kRows)[number];

export interface Figures {
  amostras: readonly Sample[];
  /** The last Velkor-server sample; undefined before the first. */
  servidor: Sample | undefined;
  estado: Estado;
  nivel: Nivel;
  /** The book comes through the Velkor server. */
  indireto: boolean;
}

export function rowLevels(f: Figures): Record<Row, Level> {
  return {
    polymarket: exchangeLevel(f.amostras),
    status: ({ ok: 'ok', instavel: 'atencao', fora: 'problema', desconhecido: 'neutro' } as const)[f.estado],
    regiao: f.nivel === 'bloqueado' ? 'problema' : f.nivel === 'soFechar' ? 'atencao' : f.nivel === '' ? 'neutro' : 'ok',
    book: f.indireto ? 'atencao' : 'neutro',
    catalogo: latencyLevel(f.servidor),
  };
}

/** The overall level and the row that names it (for atencao and problema). */
export function overall(levels: Record<Row, Level>): { level: Level; row?: Row } {
  for (const level of ['problema', 'atencao'] as const) {
    const row = kRows.find((r) => levels[r] === level);
    if (row) return { level, row };
  }
  return { level: kRows.some((r) => levels[r] === 'ok') ? 'ok' : 'neutro' };
}

export function headline(levels: Record<Row, Level>, text: Catalogue): { level: Level; text: string } {
  const { level, row } = overall(levels);
  const c = text.config.conexao;
  if (row) return { level, text: c.topo[row][level === 'atencao' ? 0 : 1] };
  return { level, text: level === 'ok' ? c.geral.ok : c.geral.neutro };
}

export const kChartWidth = 300;
export const kChartHeight = 56;
export const kChartSlots = 40;

/**
 * The chart's line as runs of points (an unanswered sample breaks the line), the samples aligned to the right of
 * 40 slots, the scale topping at 1.15 × the larger of 500 and the highest sample.
 */
export function chartRuns(samples: readonly Sample[]): [number, number][][] {
  const kept = samples.slice(-kChartSlots);
  const top = 1.15 * Math.max(kAtencaoMs, ...kept.map((s) => s ?? 0));
  const step = kChartWidth / (kChartSlots - 1);
  const first = kChartSlots - kept.length;
  const runs: [number, number][][] = [];
  let run: [number, number][] = [];
  kept.forEach((s, i) => {
    if (s === null) {
      if (run.length) runs.push(run);
      run = [];
      return;
    }
    run.push([Math.round((first + i) * step * 100) / 100, Math.round((kChartHeight - (s / top) * kChartHeight) * 100) / 100]);
  });
  if (run.length) runs.push(run);
  return runs;
}
