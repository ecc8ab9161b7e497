import { useEffect, useMemo } from 'react';
import { useSlice } from '../../../bridge';
import { useLang, useT } from '../../../lib/i18n';
import { placeName, useStatus } from '../../../lib/status';
import { connectionClose, connectionOpen, kConnectionSlice, readConnection } from '../api/connection-api';
import { chartRuns, headline, kChartHeight, kChartWidth, kLevelColors, latencyLevel, median, rowLevels, type Level, type Sample } from '../model/connection-levels';
import './connection-panel.css';

const warn = (what: string) => (e: unknown) => console.warn(`[conexao] ${what}:`, e);

function Dot({ level, size = 8 }: { level: Level; size?: number }) {
  return <span className="conn-dot" data-level={level} style={{ width: size, height: size, background: kLevelColors[level] }} aria-hidden="true" />;
}

function LatencyChart({ samples, level }: { samples: readonly Sample[]; level: Level }) {
  const runs = chartRuns(samples);
  const color = kLevelColors[level];
  return (
    <svg className="conn-chart" viewBox={`0 0 ${kChartWidth} ${kChartHeight}`} width={kChartWidth} height={kChartHeight} aria-hidden="true">
      {runs.map((run, i) =>
        run.length === 1 ? (
          <circle key={i} cx={run[0][0]} cy={run[0][1]} r={1.5} fill={color} />
        ) : (
          <polyline key={i} points={run.map(([x, y]) => `${x},${y}`).join(' ')} fill="none" stroke={color} strokeWidth={1.5} />
        ),
      )}
    </svg>
  );
}

function Row({ id, label, value, level }: { id: string; label: string; value: string; level: Level }) {
  return (
    <div className="conn-row" data-row={id} data-level={level}>
      <Dot level={level} />
      <span className="conn-row-label">{label}</span>
      <span className="conn-row-value">{value}</span>
    </div>
  );
}

/** Settings → Conexão: how this computer reaches the exchange, the book and the games list, and what the exchange says. */
export function ConnectionPanel() {
  const text = useT();
  const lang = useLang();
  const c = text.config.conexao;
  const status = useStatus();
  const slice = useSlice<unknown>(kConnectionSlice);
  const figures = useMemo(() => readConnection(slice), [slice]);
  useEffect(() => {
    connectionOpen().catch(warn('abrir'));
    return () => void connectionClose().catch(warn('fechar'));
  }, []);

  const { corretora, regiao } = status;
  const levels = rowLevels({ ...figures, estado: corretora.estado, nivel: regiao.nivel });
  const top = headline(levels, text);
  const last = figures.amostras.length ? figures.amostras[figures.amostras.length - 1] : undefined;
  const latencyText = (s: Sample | undefined) => (s === undefined ? c.medindo : s === null ? c.semResposta : `${s} ms`);
  const mid = median(figures.amostras);
  const statusValue =
    c.status[corretora.estado] + ((corretora.estado === 'instavel' || corretora.estado === 'fora') && corretora.incidente ? ` · ${corretora.incidente}` : '');
  const regionValue =
    regiao.nivel === ''
      ? c.regiaoConsultando
      : `${placeName(regiao.pais, lang)} · ${regiao.nivel === 'bloqueado' ? text.regiao.bloqueado : regiao.nivel === 'soFechar' ? text.regiao.soFechar : c.regiaoLiberada}`;
  return (
    <section className="conn-panel" data-panel="connection" data-level={top.level}>
      <h2>{c.titulo}</h2>
      <div className="conn-headline" data-headline={top.level}>
        <Dot level={top.level} size={10} />
        <strong>{top.text}</strong>
      </div>
      <div className="conn-exchange" data-row="polymarket" data-level={levels.polymarket}>
        <div className="conn-exchange-head">
          <span className="conn-row-label">{c.polymarket}</span>
          <span className="conn-last" data-last={last === undefined ? 'none' : last === null ? 'unanswered' : 'ms'} style={{ color: kLevelColors[latencyLevel(last)] }}>
            {latencyText(last)}
          </span>
        </div>
        <LatencyChart samples={figures.amostras} level={levels.polymarket} />
        <div className="help conn-caption">{c.grafico}</div>
        {mid !== undefined ? <div className="conn-median">{c.mediana(mid)}</div> : null}
      </div>
      {figures.indireto ? <Row id="book" label={c.book} value={c.bookServidor} level={levels.book} /> : null}
      <Row id="status" label={c.statusOficial} value={statusValue} level={levels.status} />
      <Row id="regiao" label={c.regiao} value={regionValue} level={levels.regiao} />
      <Row id="catalogo" label={c.catalogo} value={latencyText(figures.servidor)} level={levels.catalogo} />
      <p className="help">{c.assinadaAqui}</p>
    </section>
  );
}
