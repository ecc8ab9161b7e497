import { bucketAt, chartGeometry, drawChart, hoverText, kMargins, readColours, xOf, type ChartColours } from './chart-draw';
import type { Bucket } from './chart-math';

type Op = { op: string; args: unknown[]; fill: unknown; alpha: unknown; stroke: unknown; lineWidth: unknown; dash: unknown };

/** A 2D context that records every call with the styles in force at that moment. */
function recordingContext(): { ctx: CanvasRenderingContext2D; ops: Op[] } {
  const ops: Op[] = [];
  const state: Record<string | symbol, unknown> = { lineDash: [], globalAlpha: 1 };
  const ctx = new Proxy(state, {
    get(target, prop) {
      if (prop === 'measureText') return (text: string) => ({ width: text.length * 5 });
      if (prop === 'setLineDash') return (dash: number[]) => (target.lineDash = dash);
      if (prop in target) return target[prop];
      return (...args: unknown[]) => {
        ops.push({ op: String(prop), args, fill: target.fillStyle, alpha: target.globalAlpha, stroke: target.strokeStyle, lineWidth: target.lineWidth, dash: target.lineDash });
      };
    },
    set(target, prop, value) {
      target[prop] = value;
      return true;
    },
  });
  return { ctx: ctx as unknown as CanvasRenderingContext2D, ops };
}

const colours: ChartColours = {
  paper: '#ffffff',
  ink: '#000000',
  softInk: '#4f4f4f',
  faintInk: '#8f8f8f',
  softGrid: '#c8c8c8',
  font: '9px Tahoma',
};

const buckets: Bucket[] = [
  { t: 600, price: 0.5, volume: 20 },
  { t: 660, price: 0.5, volume: 0 },
  { t: 720, price: 0.25, volume: 4 },
];

describe('chart drawing', () => {
  it.each([
    [79, 100],
    [200, 39],
  ])('at %s × %s px draws only the paper', (width, height) => {
    const { ctx, ops } = recordingContext();
    drawChart(ctx, { width, height, dpr: 2, buckets, hover: 1, colours, locale: 'pt-BR' });
    expect(ops.map((o) => o.op)).toEqual(['setTransform', 'clearRect', 'fillRect']);
    expect(ops[0].args).toEqual([2, 0, 0, 2, 0, 0]);
    expect(ops[2]).toMatchObject({ args: [0, 0, width, height], fill: '#ffffff' });
  });

  it('draws volume bars in the bottom 32%, the red odds line, the dashed last-odds line with its tag, and the hover tag', () => {
    const [width, height] = [234, 120];
    const { ctx, ops } = recordingContext();
    drawChart(ctx, { width, height, dpr: 1, buckets, hover: 2, colours, locale: 'pt-BR' });
    const g = chartGeometry(width, height, buckets)!;
    expect(g.plot).toEqual({ x: 30, y: 6, w: 170, h: 100 });

    const bars = ops.filter((o) => o.op === 'fillRect' && o.fill === '#8f8f8f' && o.alpha === 0.55);
    expect(bars.map((o) => o.args)).toEqual([
      [xOf(g, 0) - (0.7 * g.slot) / 2, 106 - 32, 0.7 * g.slot, 32],
      [xOf(g, 2) - (0.7 * g.slot) / 2, 106 - 6.4, 0.7 * g.slot, 6.4],
    ]);
    expect(ops).toContainEqual(expect.objectContaining({ op: 'fillText', args: ['20', 203, 106 - 32] }));

    const strokes = ops.filter((o) => o.op === 'stroke' && o.stroke === '#d6303a');
    expect(strokes.map((o) => [o.lineWidth, o.dash])).toEqual([
      [1.5, []],
      [1, [3, 3]],
    ]);
    const tag = ops.find((o) => o.op === 'fillRect' && o.fill === '#d6303a')!;
    expect(tag.args[0]).toBe(width - kMargins.right + 1);
    expect(ops).toContainEqual(expect.objectContaining({ op: 'fillText', args: ['4.00', width - kMargins.right + 3, expect.any(Number)], fill: '#ffffff' }));
    expect(ops).toContainEqual(expect.objectContaining({ op: 'fillText', args: [hoverText(buckets[2], false, 'pt-BR'), expect.any(Number), 12], fill: '#ffffff' }));
  });

  it('finds the bucket under the pointer and writes the hover text with 0 for an empty bucket', () => {
    const g = chartGeometry(234, 120, buckets)!;
    expect([29, 30, 30 + g.slot * 1.5, 200, 201].map((x) => bucketAt(g, x, buckets.length))).toEqual([null, 0, 1, 2, null]);
    expect(hoverText({ t: new Date(2024, 0, 2, 13, 4).getTime() / 1000, price: 0.4, volume: 0 }, false, 'pt-BR')).toBe('13:04 · 2.50 · 0');
    expect(hoverText({ t: new Date(2024, 0, 2, 13, 4).getTime() / 1000, price: 0.04, volume: 12_346 }, true, 'pt-BR')).toBe('02/01 13:04 · 25.0 · 12,35K');
  });

  it('reads its colours from the ladder skin variables, with the factory values where unset or not a colour', () => {
    const el = document.createElement('div');
    document.body.appendChild(el);
    expect(readColours(el)).toMatchObject({ paper: '#ffffff', ink: '#000000', softInk: '#4f4f4f', faintInk: '#8f8f8f', softGrid: '#c8c8c8' });
    el.style.setProperty('--gt-paper', '#161719');
    el.style.setProperty('--gt-ink-faint', '#71717A');
    el.style.setProperty('--gt-ink', 'nonsense');
    expect(readColours(el)).toMatchObject({ paper: '#161719', ink: '#000000', faintInk: '#71717a' });
    el.remove();
  });
});
