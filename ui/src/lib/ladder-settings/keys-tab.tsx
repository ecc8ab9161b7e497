// The "Atalhos" tab: one key per action, captured from the next key press, with conflicts marked.
import { Icon } from '../icons';
import { useCallback, useEffect, useState } from 'react';
import { useT } from '../i18n';
import { Toggle } from './controls';
import { conflictingActions, displayKey, keyNameOf, kOrderActions, kShortcutActions, ladderShortcutsPrefs, useLadderShortcuts, type ShortcutAction } from './shortcuts';

function setKey(action: ShortcutAction, key: string): void {
  const stored = ladderShortcutsPrefs.read();
  ladderShortcutsPrefs.save({ ...stored, keys: { ...stored.keys, [action]: key } });
}

/**
 * While `action` is set, the next key press anywhere in the window is its new key: Escape cancels, a modifier
 * alone is ignored. The press never reaches anything else (not the dialog's Escape, not the ladder's keys).
 */
function useKeyCapture(action: ShortcutAction | null, done: () => void): void {
  useEffect(() => {
    if (!action) return;
    // The key's release must not click the focused key button again (Space and Enter would).
    const swallowKeyUp = (up: KeyboardEvent) => {
      up.preventDefault();
      up.stopPropagation();
      window.removeEventListener('keyup', swallowKeyUp, true);
    };
    const onKeyDown = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      const name = e.key === 'Escape' ? null : keyNameOf(e);
      if (e.key !== 'Escape' && name === null) return;
      if (name !== null) setKey(action, name);
      window.addEventListener('keyup', swallowKeyUp, true);
      done();
    };
    window.addEventListener('keydown', onKeyDown, true);
    return () => window.removeEventListener('keydown', onKeyDown, true);
  }, [action, done]);
}

export function KeysTab() {
  const text = useT();
  const k = text.ladderConfig.teclas;
  const { value: shortcuts, update, reset } = useLadderShortcuts();
  const [capturing, setCapturing] = useState<ShortcutAction | null>(null);
  const stopCapture = useCallback(() => setCapturing(null), []);
  useKeyCapture(capturing, stopCapture);
  const clash = conflictingActions(shortcuts.keys);
  const off = !shortcuts.enabled;
  return (
    <div className="settings-tab" data-tab-body="keys">
      <div className="block-head">
        <h3>{k.titulo}</h3>
        <button type="button" data-action="reset-shortcuts" title={k.voltarPadrao} onClick={() => reset()}>
          {text.ladderConfig.padrao}
        </button>
      </div>
      <p className="help">{k.ajuda}</p>
      <Toggle name="enabled" label={k.ligados} checked={shortcuts.enabled} onChange={(enabled) => update({ enabled })} />
      <ul className="shortcut-list" data-disabled={off}>
        {kShortcutActions.map((action) => {
          const label = text.atalhos[action];
          const key = shortcuts.keys[action];
          const waiting = capturing === action;
          return (
            <li key={action} className="shortcut-row" data-action-row={action} data-conflict={clash.has(action)}>
              <span className="setting-text">
                <span className="setting-label">
                  {label.label}
                  {kOrderActions.has(action) ? (
                    <span className="order-warning" role="img" aria-label={k.mexeEmDinheiro} title={k.mexeEmDinheiro}>
                      {' '}
                      <Icon name="warning" size={11} />
                    </span>
                  ) : null}
                </span>
                <span className="help">{label.desc}</span>
              </span>
              <button
                type="button"
                className="key-button"
                data-action="capture"
                aria-pressed={waiting}
                disabled={off}
                title={waiting ? k.aperteAjuda : k.cliqueEAperte}
                onClick={() => setCapturing(waiting ? null : action)}
              >
                {waiting ? k.aperte : displayKey(key, k.espaco)}
              </button>
              <button type="button" className="icon-button" data-action="clear-key" disabled={off || key === ''} aria-label={k.tirarTecla} title={k.tirarTecla} onClick={() => setKey(action, '')}>
                <Icon name="close" size={10} />
              </button>
            </li>
          );
        })}
      </ul>
      {clash.size ? <p className="shortcut-conflict">{k.conflito}</p> : null}
      <Toggle
        name="digitsSelectStake"
        label={
          <>
            {k.digitos1} <kbd>{k.digitos2}</kbd> {k.digitosAjuda}
          </>
        }
        checked={shortcuts.digitsSelectStake}
        disabled={off}
        onChange={(digitsSelectStake) => update({ digitsSelectStake })}
      />
      <p className="help">{k.naoDispara}</p>
    </div>
  );
}
