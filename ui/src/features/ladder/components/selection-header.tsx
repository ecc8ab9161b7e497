import * as Menu from '@radix-ui/react-dropdown-menu';
import { useEffect, useState, type MouseEvent as ReactMouseEvent, type ReactNode } from 'react';
import { currentLocale, useLang, useT } from '../../../lib/i18n';
import { Icon } from '../../../lib/icons';
import { kValueModes, type ValueMode } from '../../../lib/ladder-settings';
import type { FeeParams, HoveredCell } from '../grid';
import { formatMoney, projectClick, toneOf, type Projection, type ResultFigures } from '../stores/result-display';
import { kModeLetters } from '../stores/value-modes';

interface Props {
  name: string;
  stake: number | null;
  mode: ValueMode;
  onStake(value: number): void;
  onMode(mode: ValueMode): void;
  /** The second line: the result display. */
  children?: ReactNode;
  /** With an event: a click on the name opens the selection menu, a right-click the markets menu. */
  onNameClick?(e: ReactMouseEvent<HTMLElement>): void;
  onNameMenu?(e: ReactMouseEvent<HTMLElement>): void;
  /** The line arrows beside the name. */
  arrows?: ReactNode;
}

export interface ResultLineProps {
  /** The market's figures; `known` false shows "…". */
  figures: ResultFigures;
  /** Taker-fee parameters while fees are shown, else null. */
  fees: FeeParams | null;
  hovered: HoveredCell | null;
  stake: number | null;
  mode: ValueMode;
  /** The label of this outcome, for the tooltips. */
  outcome: string;
}

/** Integer > 0 typed in the stake box, else null. */
export function stakeFromText(text: string): number | null {
  const t = text.trim();
  if (!/^\d+$/.test(t)) return null;
  const n = Number(t);
  return Number.isSafeInteger(n) && n > 0 ? n : null;
}

function StakeBox({ stake, onStake }: { stake: number | null; onStake(value: number): void }) {
  const text = useT();
  const [draft, setDraft] = useState(stake === null ? '' : String(stake));
  useEffect(() => setDraft(stake === null ? '' : String(stake)), [stake]);
  return (
    <input
      className="lw-stake-box"
      data-part="stake-box"
      inputMode="numeric"
      aria-label={text.ladder.valorDaOrdem}
      title={text.ladder.valorDaOrdem}
      value={draft}
      onChange={(e) => {
        setDraft(e.target.value);
        const value = stakeFromText(e.target.value);
        if (value !== null) onStake(value);
      }}
      onBlur={() => setDraft(stake === null ? '' : String(stake))}
    />
  );
}

function ModeButton({ mode, onMode }: { mode: ValueMode; onMode(mode: ValueMode): void }) {
  const text = useT();
  return (
    <Menu.Root>
      <Menu.Trigger asChild>
        <button type="button" className={`lw-mode lw-mode-${mode}`} data-action="value-mode" title={text.ladder.valores[mode].hint} aria-label={text.ladder.valores[mode].label}>
          {kModeLetters[mode]}
        </button>
      </Menu.Trigger>
      <Menu.Portal>
        <Menu.Content className="lw-menu" align="end" sideOffset={2}>
          {kValueModes.map((m) => (
            <Menu.Item key={m} className="lw-menu-item" data-mode={m} data-current={m === mode || undefined} onSelect={() => onMode(m)}>
              <span className={`lw-mode lw-mode-${m}`}>{kModeLetters[m]}</span>
              <span>
                <strong>{text.ladder.valores[m].label}</strong>
                <small>{text.ladder.valores[m].hint}</small>
              </span>
            </Menu.Item>
          ))}
        </Menu.Content>
      </Menu.Portal>
    </Menu.Root>
  );
}

function Money({ value, signed = true }: { value: number; signed?: boolean }) {
  const lang = useLang();
  return <span className={`lw-money lw-${toneOf(value)}`}>{formatMoney(value, currentLocale(lang), signed)}</span>;
}

/** The result line: W (or the realised result) and L, the padlock, and the projection of the hovered cell. */
export function ResultLine({ figures, fees, hovered, stake, mode, outcome }: ResultLineProps) {
  const text = useT();
  const lang = useLang();
  const d = text.ladder.dicas;
  if (!figures.known) return <div className="lw-result" data-part="result">…</div>;
  const projection: Projection | null =
    hovered && stake !== null && stake > 0 ? projectClick(figures, hovered.side, hovered.price, stake, mode, fees) : null;
  const left = figures.hasPosition ? figures.win : figures.realised;
  const showRight = figures.hasPosition || projection !== null;
  const leftTip = [d.agoraVence(outcome), figures.hasPosition ? d.comPosicaoEsquerda : d.semPosicaoEsquerda, figures.approx ? d.aproximado : '']
    .filter(Boolean)
    .join('\n');
  const rightTip = [d.agoraPerde(outcome), figures.hasPosition ? d.comPosicaoDireita : d.semPosicaoDireita].join('\n');
  return (
    <div className="lw-result" data-part="result">
      <span title={projection ? `${leftTip}\n${d.projVence(outcome)}` : leftTip}>
        {figures.approx ? '~' : ''}
        <Money value={left} />
        {projection ? (
          <>
            {' → '}
            <Money value={projection.win} />
          </>
        ) : null}
      </span>
      {projection && projection.fee > 0 ? (
        <span className="lw-fee" title={d.taxa(formatMoney(projection.fee, currentLocale(lang)))}>
          % {formatMoney(projection.fee, currentLocale(lang))}
        </span>
      ) : null}
      {showRight ? (
        <span title={projection ? `${rightTip}\n${d.projPerde(outcome)}` : rightTip}>
          <Money value={figures.lose} />
          {projection ? (
            <>
              {' → '}
              <Money value={projection.lose} />
            </>
          ) : null}
        </span>
      ) : null}
      {figures.hasPosition && figures.locked && !projection ? (
        <span className="lw-lock" title={d.pisoGarantido}>
          <Icon name="lock" size={10} /> <Money value={figures.edge} />
        </span>
      ) : null}
    </div>
  );
}

export function SelectionHeader(props: Props) {
  const text = useT();
  return (
    <section className="lw-selection" data-part="selection-header">
      <div className="lw-selection-line">
        {props.onNameClick ? (
          <button
            type="button"
            className="lw-selection-name lw-selection-pick"
            data-action="selection-menu"
            title={text.ladder.cliqueParaEscolher}
            onClick={props.onNameClick}
            onContextMenu={props.onNameMenu}
          >
            {props.name || text.ladder.avisos.selecao}
          </button>
        ) : (
          <span className="lw-selection-name" title={props.name || text.ladder.avisos.selecao}>
            {props.name || text.ladder.avisos.selecao}
          </span>
        )}
        {props.arrows}
        <StakeBox stake={props.stake} onStake={props.onStake} />
        <ModeButton mode={props.mode} onMode={props.onMode} />
      </div>
      {props.children}
    </section>
  );
}
