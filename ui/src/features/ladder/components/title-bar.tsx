import type { MouseEvent as ReactMouseEvent } from 'react';
import { Icon } from '../../../lib/icons';
import { useT } from '../../../lib/i18n';
import { windowOps } from '../api/ladder-api';

interface Props {
  title: string;
  popup: boolean;
  collapsed: boolean;
  pinned: boolean;
  onToggleCollapse(): void;
  onTogglePin(): void;
  /** A right-click on the title (only with an event: the markets menu). */
  onTitleMenu?(e: ReactMouseEvent<HTMLElement>): void;
}

/** Presses on buttons, inputs and links do not drag the window. */
const kNoDrag = 'button, input, textarea, select, a, [role="menu"], [data-no-drag]';

export function TitleBar({ title, popup, collapsed, pinned, onToggleCollapse, onTogglePin, onTitleMenu }: Props) {
  const text = useT();
  const onMouseDown = (e: ReactMouseEvent<HTMLElement>) => {
    if (e.button !== 0 || (e.target as Element).closest(kNoDrag)) return;
    void windowOps.startDrag().catch(() => undefined);
  };
  const fail = (what: string) => (e: unknown) => console.warn(`[ladder] ${what}:`, e);
  return (
    <header className="lw-title" data-part="title-bar" onMouseDown={onMouseDown}>
      <span className="lw-title-text" data-part="title-text" onContextMenu={onTitleMenu}>
        {title || text.ladder.titulo}
      </span>
      {popup ? (
        <button
          type="button"
          className="lw-title-btn"
          data-action="collapse"
          title={collapsed ? text.ladder.expandir : text.ladder.colapsar}
          aria-label={collapsed ? text.ladder.expandir : text.ladder.colapsar}
          onClick={onToggleCollapse}
        >
          <Icon name={collapsed ? 'expand' : 'collapse'} size={11} />
        </button>
      ) : null}
      <button
        type="button"
        className="lw-title-btn"
        data-action="pin"
        aria-pressed={pinned}
        title={pinned ? text.ladder.desafixar : text.ladder.fixar}
        aria-label={pinned ? text.ladder.desafixar : text.ladder.fixar}
        onClick={onTogglePin}
      >
        <Icon name="pin" size={11} />
      </button>
      {popup ? (
        <>
          <button type="button" className="lw-title-btn" data-action="minimize" title={text.janela.minimizar} aria-label={text.janela.minimizar} onClick={() => void windowOps.minimize().catch(fail('minimizar'))}>
            <Icon name="minimize" size={11} />
          </button>
          <button type="button" className="lw-title-btn" data-action="close" title={text.janela.fechar} aria-label={text.janela.fechar} onClick={() => void windowOps.close().catch(fail('fechar'))}>
            <Icon name="close" size={11} />
          </button>
        </>
      ) : null}
    </header>
  );
}
