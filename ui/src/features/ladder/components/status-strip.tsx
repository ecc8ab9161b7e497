import { useT } from '../../../lib/i18n';
import { bookBadge, type BookBadgeInput } from '../stores/book-badge';

export type UserChannel = 'live' | 'connecting' | 'offline';

export interface StatusStripProps {
  book: BookBadgeInput | undefined;
  userChannel: UserChannel;
  hasPosition: boolean;
  /** The chart toggle shows only with a token and a condition id. */
  chartAvailable: boolean;
  chartVisible: boolean;
  sound: boolean;
  onCloseMarket(): void;
  onCopyDiagnostics(): void;
  onToggleChart(): void;
  onToggleSound(): void;
  onOpenSettings(): void;
}

export function StatusStrip(p: StatusStripProps) {
  const text = useT();
  const l = text.ladder;
  const dot = { live: l.canal.aoVivo, connecting: l.canal.reconectando, offline: l.canal.offline }[p.userChannel];
  const badge = bookBadge(p.book);
  const badges = {
    cruzado: { label: l.bookCruzado, tip: l.bookCruzadoAjuda, tone: 'amber' },
    semBook: { label: l.semBook, tip: l.semBookAjuda, tone: 'red' },
    ressincronizando: { label: l.ressincronizando, tip: l.ressincronizandoAjuda, tone: 'amber' },
  } as const;
  return (
    <div className="lw-strip" data-part="status-strip">
      <span className={`lw-dot lw-dot-${p.userChannel}`} data-user-channel={p.userChannel} title={dot} aria-label={dot} />
      {badge ? (
        <span className={`lw-badge lw-badge-${badges[badge].tone}`} data-badge={badge} title={badges[badge].tip}>
          {badges[badge].label}
        </span>
      ) : null}
      <span className="lw-strip-tools">
        {p.hasPosition ? (
          <button type="button" className="lw-tool lw-close-market" data-action="close-market" title={l.fecharMercado} onClick={p.onCloseMarket}>
            {l.fechar}
          </button>
        ) : null}
        <button type="button" className="lw-tool" data-action="copy-diagnostics" title={l.copiarDiagnostico} aria-label={l.copiarDiagnostico} onClick={p.onCopyDiagnostics}>
          <svg width="12" height="12" viewBox="0 0 14 14" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="1.4">
            <rect x="4.5" y="1.5" width="8" height="8" rx="1" />
            <path d="M9.5 10.5v1a1 1 0 0 1-1 1h-6a1 1 0 0 1-1-1v-6a1 1 0 0 1 1-1h1" />
          </svg>
        </button>
        {p.chartAvailable ? (
          <button
            type="button"
            className="lw-tool"
            data-action="toggle-chart"
            aria-pressed={p.chartVisible}
            title={p.chartVisible ? l.graficoFechar : l.graficoAbrir}
            aria-label={p.chartVisible ? l.graficoFechar : l.graficoAbrir}
            onClick={p.onToggleChart}
          >
            <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true" fill="currentColor">
              <rect x="1" y="7" width="2" height="4" />
              <rect x="5" y="4" width="2" height="7" />
              <rect x="9" y="1" width="2" height="10" />
            </svg>
          </button>
        ) : null}
        <button
          type="button"
          className="lw-tool"
          data-action="toggle-sound"
          aria-pressed={p.sound}
          title={p.sound ? l.somLigado : l.somDesligado}
          aria-label={p.sound ? l.somLigado : l.somDesligado}
          onClick={p.onToggleSound}
        >
          {p.sound ? '🔊' : '🔇'}
        </button>
        <button type="button" className="lw-tool" data-action="open-settings" title={l.configuracoes} aria-label={l.configuracoes} onClick={p.onOpenSettings}>
          ⚙
        </button>
      </span>
    </div>
  );
}
