// The chart's canvas: geometry from the buckets and the size, then one full redraw per change.
import { isHexColor } from '../../../lib/ladder-settings';
import { formatVolume } from '../grid/formats';
import {
  oddsLabel,
  formatTime,
  gridLines,
  oddsAxis,
  oddsOf,
  spansBeyondDay,
  timeLabelIndices,
  type Bucket,
  type OddsAxis,
} from './chart-math';

export const kMargins = { left: 30, right: 34, top: 6, bottom: 14 } as const;
export const kMinDrawWidth = 80;
export const kMinDrawHeight = 40;
export const kOddsRed = '#d6303a';
const kVolumeShare = 0.32;
const kBarShare = 0.7;

export interface ChartColours {
  paper: string;
  /** Ink for the hover tag. */
  ink: string;
  /** Soft ink: labels and the hover line. */
  softInk: string;
  /** Faint ink: the volume bars (drawn at 55% opacity). */
  faintInk: string;
  /** Soft grid: grid lines. */
  softGrid: string;
  font: string;
}

/** The skin variables the chart draws with, and their factory values. */
const kColourVars: readonly (readonly [keyof Omit<ChartColours, 'font'>, string, string])[] = [
  ['paper', '--gt-paper', '#ffffff'],
  ['ink', '--gt-ink', '#000000'],
  ['softInk', '--gt-ink-soft', '#4f4f4f'],
  ['faintInk', '--gt-ink-faint', '#8f8f8f'],
  ['softGrid', '--gt-grid-soft', '#c8c8c8'],
];

/** The chart colours from the ladder skin's variables in force at `el` (factory values where unset or unreadable). */
export function readColours(el: Element): ChartColours {
  const style = getComputedStyle(el);
  const colours = { font: `9px ${style.getPropertyValue('--gt-font').trim() || style.fontFamily || 'Tahoma, sans-serif'}` } as ChartColours;
  for (const [key, name, factory] of kColourVars) {
    const value = style.getPropertyValue(name).trim();
    colours[key] = isHexColor(value) ? value.toLowerCase() : factory;
  }
  return colours;
}

export interface ChartGeometry {
  plot: { x: number; y: number; w: number; h: number };
  axis: OddsAxis;
  lines: number[];
  /** Width of one bucket's slot. */
  slot: number;
  beyondDay: boolean;
}

/** Geometry of a drawable chart; null below 80 × 40 px or without buckets. */
export function chartGeometry(width: number, height: number, buckets: readonly Bucket[]): ChartGeometry | null {
  if (width < kMinDrawWidth || height < kMinDrawHeight || buckets.length === 0) return null;
  const plot = {
    x: kMargins.left,
    y: kMargins.top,
    w: width - kMargins.left - kMargins.right,
    h: height - kMargins.top - kMargins.bottom,
  };
  const axis = oddsAxis(buckets);
  return { plot, axis, lines: gridLines(axis, plot.h), slot: plot.w / buckets.length, beyondDay: spansBeyondDay(buckets) };
}

export function xOf(g: ChartGeometry, index: number): number {
  return g.plot.x + (index + 0.5) * g.slot;
}

export function yOf(g: ChartGeometry, odds: number): number {
  return g.plot.y + ((g.axis.hi - odds) / (g.axis.hi - g.axis.lo)) * g.plot.h;
}

/** The bucket under a pointer at `x` (css px), or null outside the plot. */
export function bucketAt(g: ChartGeometry, x: number, count: number): number | null {
  if (x < g.plot.x || x > g.plot.x + g.plot.w || count === 0) return null;
  return Math.min(count - 1, Math.max(0, Math.floor((x - g.plot.x) / g.slot)));
}

/** The hover tag's text: time, odds and volume (or 0), joined by " · ". */
export function hoverText(bucket: Bucket, beyondDay: boolean, locale: string): string {
  return [formatTime(bucket.t, beyondDay), oddsLabel(oddsOf(bucket.price)), formatVolume(bucket.volume, locale) || '0'].join(' · ');
}

export interface DrawInput {
  width: number;
  height: number;
  dpr: number;
  buckets: readonly Bucket[];
  hover: number | null;
  colours: ChartColours;
  /** Locale of the volume texts. */
  locale: string;
}

/** Redraws the whole canvas (sized width × dpr by height × dpr); only the paper below 80 × 40 px. */
export function drawChart(ctx: CanvasRenderingContext2D, input: DrawInput): void {
  const { width, height, dpr, buckets, colours } = input;
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.clearRect(0, 0, width, height);
  ctx.fillStyle = colours.paper;
  ctx.fillRect(0, 0, width, height);
  const g = chartGeometry(width, height, buckets);
  if (!g) return;
  ctx.font = colours.font;
  drawGrid(ctx, g, colours);
  drawVolume(ctx, g, buckets, colours, input.locale);
  drawOdds(ctx, g, buckets);
  drawTimeLabels(ctx, g, buckets, colours, width);
  if (input.hover !== null && input.hover >= 0 && input.hover < buckets.length) drawHover(ctx, g, buckets[input.hover], input.hover, colours, width, input.locale);
}

function drawGrid(ctx: CanvasRenderingContext2D, g: ChartGeometry, c: ChartColours): void {
  ctx.lineWidth = 1;
  ctx.strokeStyle = c.softGrid;
  ctx.fillStyle = c.softInk;
  ctx.textAlign = 'right';
  ctx.textBaseline = 'middle';
  for (const odds of g.lines) {
    const y = Math.round(yOf(g, odds)) + 0.5;
    ctx.beginPath();
    ctx.moveTo(g.plot.x, y);
    ctx.lineTo(g.plot.x + g.plot.w, y);
    ctx.stroke();
    ctx.fillText(oddsLabel(odds), g.plot.x - 3, y);
  }
}

function drawVolume(ctx: CanvasRenderingContext2D, g: ChartGeometry, buckets: readonly Bucket[], c: ChartColours, locale: string): void {
  const largest = buckets.reduce((m, b) => Math.max(m, b.volume), 0);
  if (!(largest > 0)) return;
  const bottom = g.plot.y + g.plot.h;
  const zone = g.plot.h * kVolumeShare;
  const barWidth = Math.max(1, g.slot * kBarShare);
  ctx.fillStyle = c.faintInk;
  ctx.globalAlpha = 0.55;
  buckets.forEach((b, i) => {
    if (!(b.volume > 0)) return;
    const h = (b.volume / largest) * zone;
    ctx.fillRect(xOf(g, i) - barWidth / 2, bottom - h, barWidth, h);
  });
  ctx.globalAlpha = 1;
  ctx.fillStyle = c.softInk;
  ctx.textAlign = 'left';
  ctx.textBaseline = 'middle';
  ctx.fillText(formatVolume(largest, locale), g.plot.x + g.plot.w + 3, bottom - zone);
}

function drawOdds(ctx: CanvasRenderingContext2D, g: ChartGeometry, buckets: readonly Bucket[]): void {
  ctx.strokeStyle = kOddsRed;
  ctx.lineWidth = 1.5;
  ctx.lineJoin = 'round';
  ctx.beginPath();
  buckets.forEach((b, i) => {
    const [x, y] = [xOf(g, i), yOf(g, oddsOf(b.price))];
    if (i === 0) ctx.moveTo(x, y);
    else ctx.lineTo(x, y);
  });
  ctx.stroke();

  const last = oddsOf(buckets[buckets.length - 1].price);
  const y = yOf(g, last);
  ctx.lineWidth = 1;
  ctx.setLineDash([3, 3]);
  ctx.beginPath();
  ctx.moveTo(g.plot.x, y);
  ctx.lineTo(g.plot.x + g.plot.w, y);
  ctx.stroke();
  ctx.setLineDash([]);

  const tagX = g.plot.x + g.plot.w + 1;
  ctx.fillStyle = kOddsRed;
  ctx.fillRect(tagX, y - 6, kMargins.right - 2, 12);
  ctx.fillStyle = '#ffffff';
  ctx.textAlign = 'left';
  ctx.textBaseline = 'middle';
  ctx.fillText(oddsLabel(last), tagX + 2, y);
}

function drawTimeLabels(ctx: CanvasRenderingContext2D, g: ChartGeometry, buckets: readonly Bucket[], c: ChartColours, width: number): void {
  ctx.fillStyle = c.softInk;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'top';
  const y = g.plot.y + g.plot.h + 2;
  for (const i of timeLabelIndices(buckets.length, g.plot.w, g.beyondDay)) {
    const text = formatTime(buckets[i].t, g.beyondDay);
    const half = ctx.measureText(text).width / 2;
    ctx.fillText(text, Math.min(width - half - 1, Math.max(half + 1, xOf(g, i))), y);
  }
}

function drawHover(ctx: CanvasRenderingContext2D, g: ChartGeometry, bucket: Bucket, index: number, c: ChartColours, width: number, locale: string): void {
  const x = Math.round(xOf(g, index)) + 0.5;
  const y = yOf(g, oddsOf(bucket.price));
  ctx.strokeStyle = c.softInk;
  ctx.lineWidth = 1;
  ctx.beginPath();
  ctx.moveTo(x, g.plot.y);
  ctx.lineTo(x, g.plot.y + g.plot.h);
  ctx.stroke();

  ctx.fillStyle = kOddsRed;
  ctx.strokeStyle = c.paper;
  ctx.beginPath();
  ctx.arc(x, y, 3, 0, Math.PI * 2);
  ctx.fill();
  ctx.stroke();

  const text = hoverText(bucket, g.beyondDay, locale);
  const w = ctx.measureText(text).width + 6;
  const left = Math.min(width - w - 1, Math.max(1, x - w / 2));
  ctx.fillStyle = c.ink;
  ctx.fillRect(left, g.plot.y, w, 12);
  ctx.fillStyle = c.paper;
  ctx.textAlign = 'left';
  ctx.textBaseline = 'middle';
  ctx.fillText(text, left + 3, g.plot.y + 6);
}
