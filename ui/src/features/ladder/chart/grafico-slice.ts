// The engine's `grafico` and `graficoVivo` slices as the chart reads them; anything malformed is dropped here,
// not drawn.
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

// A block the engine did not touch keeps its identity across patches, so it is checked once.
const checkedBlocks = new WeakMap<object, ChartPoint[]>();

function blockPoints(block: unknown): ChartPoint[] {
  if (!Array.isArray(block)) return [];
  let points = checkedBlocks.get(block);
  if (!points) {
    points = block.filter(isPoint);
    checkedBlocks.set(block, points);
  }
  return points;
}

/** The points of numbered blocks (`{"<n>": [[t, price, size], …]}`), in block order, sorted by time. */
function blocksPoints(blocks: unknown): ChartPoint[] {
  if (typeof blocks !== 'object' || blocks === null || Array.isArray(blocks)) return [];
  const ids = Object.keys(blocks).filter((k) => /^\d{1,15}$/.test(k));
  ids.sort((a, b) => Number(a) - Number(b));
  const points = ids.flatMap((id) => blockPoints((blocks as Record<string, unknown>)[id]));
  let sorted = true;
  for (let i = 1; i < points.length && sorted; i += 1) sorted = points[i - 1][0] <= points[i][0];
  if (!sorted) points.sort((a, b) => a[0] - b[0]);
  return points;
}

/**
 * The chart's data from the two slices, checked: the history, then the live trades later than its last point.
 * Undefined (shown as loading) when `grafico` is missing or not the agreed shape; a missing `graficoVivo` adds
 * nothing.
 */
export function readGrafico(raw: unknown, vivo: unknown): Grafico | undefined {
  if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) return undefined;
  const { estado, historico, atualizadoMs } = raw as Record<string, unknown>;
  if (!kEstados.includes(estado as GraficoEstado)) return undefined;
  const points = blocksPoints(historico);
  const last = points.length > 0 ? points[points.length - 1][0] : -Infinity;
  for (const p of blocksPoints(vivo)) if (p[0] > last) points.push(p);
  return {
    estado: estado as GraficoEstado,
    pontos: points,
    atualizadoMs: typeof atualizadoMs === 'number' && Number.isFinite(atualizadoMs) ? atualizadoMs : null,
  };
}
