// The exchange and region indicators: the markets title bar's chips, the ladder strip's badges and banner, and the
// region dialog.
import * as Dialog from '@radix-ui/react-dialog';
import * as Tooltip from '@radix-ui/react-tooltip';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useLang, useT } from '../i18n';
import { checkRegion, isRestricted, isTrouble, useStatus, type Corretora, type Regiao } from './status-api';
import { estadoText, exchangeLines, kBannerColors, kEstadoColors, kRegionColors, regionLabel, regionLongText } from './status-texts';
import './status.css';

function Tip({ lines, children }: { lines: string[]; children: ReactNode }) {
  return (
    <Tooltip.Root>
      <Tooltip.Trigger asChild>{children}</Tooltip.Trigger>
      <Tooltip.Portal>
        <Tooltip.Content className="tooltip status-tooltip" side="bottom" sideOffset={4}>
          {lines.map((line, i) => (
            <div key={i}>{line}</div>
          ))}
        </Tooltip.Content>
      </Tooltip.Portal>
    </Tooltip.Root>
  );
}

/** The markets title bar's exchange chip: only the dot coloured while fine, the whole chip while down or unstable. */
export function ExchangeIndicator() {
  const { corretora } = useStatus();
  const text = useT();
  const lines = exchangeLines(corretora, text);
  const trouble = isTrouble(corretora.estado);
  const color = kEstadoColors[corretora.estado];
  return (
    <Tip lines={lines}>
      <span
        className={`status-chip${trouble ? ' status-chip-alert' : ''}`}
        data-status="exchange"
        data-estado={corretora.estado}
        data-nosso={corretora.nosso || undefined}
        style={trouble ? { background: color } : undefined}
        tabIndex={0}
        aria-label={lines.join(' ')}
      >
        <span className="status-dot" style={{ background: trouble ? '#ffffff' : color }} aria-hidden="true" />
        {trouble ? estadoText(corretora.estado, text) : text.config.conexao.polymarket}
      </span>
    </Tip>
  );
}

/** The ladder strip's exchange badge, shown only while down or unstable (it then stands for the book badge). */
export function ExchangeBadge({ corretora }: { corretora: Corretora }) {
  const text = useT();
  if (!isTrouble(corretora.estado)) return null;
  const lines = exchangeLines(corretora, text);
  return (
    <span className="lw-badge status-badge" data-status="exchange" data-estado={corretora.estado} style={{ background: kEstadoColors[corretora.estado] }} title={lines.join('\n')}>
      {estadoText(corretora.estado, text)}
    </span>
  );
}

/** The ladder window's banner while the exchange is down or unstable. */
export function ExchangeBanner() {
  const { corretora } = useStatus();
  const text = useT();
  const background = kBannerColors[corretora.estado];
  if (!background) return null;
  const [headline, ...rest] = exchangeLines(corretora, text);
  return (
    <div className="status-banner" role="status" data-status="banner" data-estado={corretora.estado} style={{ background }}>
      <strong>{headline}</strong>
      {rest.map((line, i) => (
        <div key={i}>{line}</div>
      ))}
    </div>
  );
}

/** The region dialog: why orders are refused from here. */
function RegionDialog({ regiao, open, onOpenChange }: { regiao: Regiao; open: boolean; onOpenChange(open: boolean): void }) {
  const text = useT();
  const lang = useLang();
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content className="dialog region-dialog" data-dialog="region" data-nivel={regiao.nivel}>
          <Dialog.Title className="dialog-title">{text.regiao.titulo}</Dialog.Title>
          <Dialog.Description className="region-long">{regionLongText(regiao.nivel, regiao.pais, lang, text)}</Dialog.Description>
          <p className="help">{text.regiao.quemDecide}</p>
          <div className="dialog-buttons">
            <Dialog.Close asChild>
              <button type="button" className="primary" data-action="region-ok">
                {text.regiao.entendi}
              </button>
            </Dialog.Close>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

let shownByItself = false;
/** For tests: a new window run, in which the dialog may open by itself again. */
export function resetRegionDialogRun(): void {
  shownByItself = false;
}

export interface RegionIndicatorProps {
  /** The ladder window's compact chip. */
  compact?: boolean;
  /** Opens the dialog by itself the first time a restriction is known in this window run (the markets browser). */
  openByItself?: boolean;
}

/** The region chip, shown only while the region is restricted; a click opens the dialog and checks the region again. */
export function RegionIndicator({ compact = false, openByItself = false }: RegionIndicatorProps) {
  const { regiao } = useStatus();
  const text = useT();
  const lang = useLang();
  const [open, setOpen] = useState(false);
  const restricted = isRestricted(regiao.nivel);
  // The dialog keeps what it explained when the level changes while it is open.
  const shown = useRef<Regiao>(regiao);
  if (restricted) shown.current = regiao;
  useEffect(() => {
    if (openByItself && restricted && !shownByItself) {
      shownByItself = true;
      setOpen(true);
    }
  }, [openByItself, restricted]);
  const dialog = <RegionDialog regiao={shown.current} open={open} onOpenChange={setOpen} />;
  if (!restricted) return dialog;
  const label = regionLabel(regiao.nivel, text);
  const long = regionLongText(regiao.nivel, regiao.pais, lang, text);
  return (
    <>
      <Tip lines={[long]}>
        <button
          type="button"
          className={`status-chip status-region${compact ? ' status-region-compact' : ''}`}
          data-status="region"
          data-nivel={regiao.nivel}
          style={{ background: kRegionColors[regiao.nivel] }}
          aria-label={long}
          onClick={() => {
            setOpen(true);
            void checkRegion();
          }}
        >
          {regiao.pais ? `${regiao.pais} · ${label}` : label}
        </button>
      </Tip>
      {dialog}
    </>
  );
}
