import { useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type PointerEvent } from 'react';
import { invoke, useSlice } from '../../../bridge';
import { currentLocale, useLang, useT } from '../../../lib/i18n';
import { bucketAt, chartGeometry, drawChart, readColours } from './chart-draw';
import { bucketLengthText, buildBuckets, kRanges, rangeStart, rangeVolumeText, type BucketSeries, type ChartRange } from './chart-math';
import { readGrafico, type Grafico } from './grafico-slice';

export interface LadderChartProps {
  token: string;
  oppToken?: string;
  conditionId?: string;
  /** Height of the whole chart, header included (css px). */
  height: number;
  /** Volumes as shares × price (the grid's money modes) instead of shares. */
  money: boolean;
  title: string;
  /** Pointer pressed on the header outside its buttons: where the window's splitter starts a drag. */
  onHeaderDrag?: (event: PointerEvent<HTMLElement>) => void;
}

export const kChartHeaderHeight = 18;

/** The ladder window's price-and-volume chart; it opens the engine's chart data while mounted. */
export function LadderChart(props: LadderChartProps) {
  if (!props.conditionId) return <ChartView {...props} grafico={undefined} lastTradePrice={null} failed onRetry={null} />;
  return <OpenChart {...props} conditionId={props.conditionId} />;
}

function OpenChart(props: LadderChartProps & { conditionId: string }) {
  const { token, conditionId, oppToken } = props;
  const raw = useSlice<unknown>('grafico');
  const vivo = useSlice<unknown>('graficoVivo');
  const grafico = useMemo(() => readGrafico(raw, vivo), [raw, vivo]);
  const ltpText = useSlice<{ lastTradePrice?: unknown } | undefined, unknown>('book', (book) => book?.lastTradePrice ?? null);
  const lastTradePrice = typeof ltpText === 'string' ? Number(ltpText) : null;
  const [openFailed, setOpenFailed] = useState(false);
  const [attempt, setAttempt] = useState(0);

  useEffect(() => {
    let current = true;
    const warn = (what: string) => (e: unknown) => console.warn(`[grafico] ${what} falhou:`, e);
    setOpenFailed(false);
    invoke('ladder_grafico_abrir', { token, cond: conditionId, ...(oppToken ? { opp: oppToken } : {}) }).catch((e: unknown) => {
      warn('abrir')(e);
      if (current) setOpenFailed(true);
    });
    const visibility = () => void invoke('ladder_grafico_visivel', { visivel: !document.hidden }).catch(warn('visivel'));
    if (document.hidden) visibility();
    document.addEventListener('visibilitychange', visibility);
    return () => {
      current = false;
      document.removeEventListener('visibilitychange', visibility);
      invoke('ladder_grafico_fechar', {}).catch(warn('fechar'));
    };
  }, [token, conditionId, oppToken, attempt]);

  const retry = () => {
    if (openFailed) setAttempt((n) => n + 1);
    else invoke('ladder_grafico_recarregar', {}).catch((e: unknown) => console.warn('[grafico] recarregar falhou:', e));
  };

  return (
    <ChartView
      {...props}
      grafico={grafico}
      lastTradePrice={lastTradePrice !== null && Number.isFinite(lastTradePrice) ? lastTradePrice : null}
      failed={openFailed || grafico?.estado === 'falhou'}
      onRetry={retry}
    />
  );
}

interface ChartViewProps extends LadderChartProps {
  grafico: Grafico | undefined;
  lastTradePrice: number | null;
  failed: boolean;
  /** Null when there is nothing to retry (no condition id). */
  onRetry: (() => void) | null;
}

function ChartView({ height, money, title, onHeaderDrag, grafico, lastTradePrice, failed, onRetry }: ChartViewProps) {
  const text = useT();
  const locale = currentLocale(useLang());
  const [range, setRange] = useState<ChartRange>('tudo');
  const ready = !failed && grafico?.estado === 'pronto';
  const series = useMemo<BucketSeries>(() => {
    if (!ready || !grafico) return { buckets: [], size: 0 };
    return buildBuckets(grafico.pontos, rangeStart(range, grafico.atualizadoMs, Date.now()), money, lastTradePrice);
  }, [ready, grafico, range, money, lastTradePrice]);
  const hasData = series.buckets.length > 0;

  const updated =
    grafico?.atualizadoMs != null
      ? text.grafico.atualizado(
          new Date(grafico.atualizadoMs).toLocaleTimeString(locale, { hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: false }),
        )
      : undefined;

  const message = failed ? text.grafico.falhou : !ready ? text.grafico.carregando : !hasData ? text.grafico.semNegocios : null;

  return (
    <section data-part="ladder-chart" aria-label={text.grafico.titulo} style={{ display: 'flex', flexDirection: 'column', height, minHeight: 0 }}>
      <header
        data-part="chart-header"
        title={updated}
        style={{ ...kHeaderStyle, cursor: onHeaderDrag ? 'ns-resize' : 'default' }}
        onPointerDown={(e) => {
          if (onHeaderDrag && !(e.target as Element).closest('button')) onHeaderDrag(e);
        }}
      >
        <strong style={kTitleStyle}>{title}</strong>
        {hasData ? (
          <>
            <span aria-hidden="true">·</span>
            <span data-part="chart-volume" title={text.grafico.volumeDoIntervalo}>
              {text.grafico.volume} {rangeVolumeText(series.buckets, locale)}
            </span>
            <span aria-hidden="true">·</span>
            <span data-part="chart-bucket" title={text.grafico.porBarraAjuda}>
              {text.grafico.porBarra(bucketLengthText(series.size))}
            </span>
          </>
        ) : null}
        <span style={{ flex: 1 }} />
        {kRanges.map(([id]) => (
          <button key={id} type="button" data-range={id} aria-pressed={range === id} style={kRangeButtonStyle} onClick={() => setRange(id)}>
            {id === 'tudo' ? text.grafico.tudo : id}
          </button>
        ))}
      </header>
      <div style={{ position: 'relative', flex: 1, minHeight: 0 }}>
        <ChartCanvas series={series} height={Math.max(0, height - kChartHeaderHeight)} locale={locale} />
        {message !== null ? (
          <div data-part="chart-empty" role="status" style={kOverlayStyle}>
            <span>{message}</span>
            {failed && onRetry ? (
              <button type="button" data-action="chart-retry" style={kRangeButtonStyle} onClick={onRetry}>
                {text.grafico.tentarDeNovo}
              </button>
            ) : null}
          </div>
        ) : null}
      </div>
    </section>
  );
}

function ChartCanvas({ series, height, locale }: { series: BucketSeries; height: number; locale: string }) {
  const box = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const [width, setWidth] = useState(0);
  const [hover, setHover] = useState<number | null>(null);

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    setWidth(el.clientWidth);
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setWidth(el.clientWidth));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    const el = canvas.current;
    const ctx = el?.getContext('2d');
    if (!el || !ctx) return;
    const dpr = window.devicePixelRatio || 1;
    const [w, h] = [Math.round(width * dpr), Math.round(height * dpr)];
    if (el.width !== w) el.width = w;
    if (el.height !== h) el.height = h;
    drawChart(ctx, { width, height, dpr, buckets: series.buckets, hover, colours: readColours(el), locale });
  }, [series, width, height, hover, locale]);

  const pointer = (e: PointerEvent<HTMLCanvasElement>) => {
    const g = chartGeometry(width, height, series.buckets);
    const x = e.clientX - e.currentTarget.getBoundingClientRect().left;
    setHover(g ? bucketAt(g, x, series.buckets.length) : null);
  };

  return (
    <div ref={box} style={{ position: 'absolute', inset: 0 }}>
      <canvas
        ref={canvas}
        data-part="chart-canvas"
        style={{ display: 'block', width, height }}
        onPointerMove={pointer}
        onPointerLeave={() => setHover(null)}
      />
    </div>
  );
}

const kHeaderStyle: CSSProperties = {
  display: 'flex',
  alignItems: 'center',
  gap: 4,
  height: kChartHeaderHeight,
  flex: `0 0 ${kChartHeaderHeight}px`,
  padding: '0 4px',
  boxSizing: 'border-box',
  fontSize: 11,
  whiteSpace: 'nowrap',
  overflow: 'hidden',
  userSelect: 'none',
  background: 'var(--gt-face, #d4d0c8)',
  color: 'var(--gt-ink, #000000)',
  borderTop: '1px solid var(--gt-grid, #808080)',
};

const kTitleStyle: CSSProperties = { overflow: 'hidden', textOverflow: 'ellipsis', minWidth: 0 };

const kRangeButtonStyle: CSSProperties = { padding: '0 4px', fontSize: 10, lineHeight: '13px', borderRadius: 2 };

const kOverlayStyle: CSSProperties = {
  position: 'absolute',
  inset: 0,
  display: 'flex',
  flexDirection: 'column',
  alignItems: 'center',
  justifyContent: 'center',
  gap: 6,
  padding: 8,
  textAlign: 'center',
  fontSize: 11,
  color: 'var(--gt-ink, #000000)',
};
