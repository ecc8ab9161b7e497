import { useT } from '../../../lib/i18n';
import { Icon } from '../../../lib/icons';
import { ExchangeBadge, isTrouble, RegionIndicator, useStatus } from '../../../lib/status';
import type { UserChannel } from '../stores/account';
import { bookBadge, type BookBadgeInput } from '../stores/book-badge';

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
  const { corretora } = useStatus();
  // The exchange's trouble stands for the book badge: the book's own state is then a consequence of it.
  const badge = isTrouble(corretora.estado) ? null : bookBadge(p.book);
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
      <ExchangeBadge corretora={corretora} />
      <RegionIndicator compact />
      <span className="lw-strip-tools">
        {p.hasPosition ? (
          <button type="button" className="lw-tool lw-close-market" data-action="close-market" title={l.fecharMercado} onClick={p.onCloseMarket}>
            {l.fechar}
          </button>
        ) : null}
        <button type="button" className="lw-tool" data-action="copy-diagnostics" title={l.copiarDiagnostico} aria-label={l.copiarDiagnostico} onClick={p.onCopyDiagnostics}>
          <Icon name="copy" />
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
            <Icon name="chart" />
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
          <Icon name={p.sound ? 'soundOn' : 'soundOff'} />
        </button>
        <button type="button" className="lw-tool" data-action="open-settings" title={l.configuracoes} aria-label={l.configuracoes} onClick={p.onOpenSettings}>
          <Icon name="settings" />
        </button>
      </span>
    </div>
  );
}
