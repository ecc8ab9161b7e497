// The engine's `grafico` slice as the chart reads it; anything malformed is dropped here, not drawn.
import type { ChartPoint } from './chart-math';

export type GraficoEstado = 'carregando' | 'falhou' | 'pronto';

export interface Grafico {
  estado: GraficoEstado;
  /** Sorted by time; every point has t > 0, 0 < price < 1 and size > 0. */
  pontos: ChartPoint[];
  /** Time of the last data refresh (ms), or null. */
  atualizadoMs: number | null;
}

const kEstados: readonly GraficoEstado[] = ['carregando', 'falhou', 'pronto'];

const isPoint = (p: unknown): p is ChartPoint =>
  Array.isArray(p) &&
  p.length === 3 &&
  p.every((v) => typeof v === 'number' && Number.isFinite(v)) &&
  p[0] > 0 &&
  p[1] > 0 &&
  p[1] < 1 &&
  p[2] > 0;

/** The slice's value, checked; undefined (shown as loading) when it is missing or not the agreed shape. */
export function readGrafico(raw: unknown): Grafico | undefined {
  if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) return undefined;
  const { estado, pontos, atualizadoMs } = raw as Record<string, unknown>;
  if (!kEstados.includes(estado as GraficoEstado)) return undefined;
  const points = Array.isArray(pontos) ? pontos.filter(isPoint) : [];
  let sorted = true;
  for (let i = 1; i < points.length && sorted; i += 1) sorted = points[i - 1][0] <= points[i][0];
  if (!sorted) points.sort((a, b) => a[0] - b[0]);
  return {
    estado: estado as GraficoEstado,
    pontos: points,
    atualizadoMs: typeof atualizadoMs === 'number' && Number.isFinite(atualizadoMs) ? atualizadoMs : null,
  };
}
