// The "Valores" tab: the stake buttons and where the value-mode button applies.
import { Icon } from '../icons';
import { useState, type KeyboardEvent } from 'react';
import { useT } from '../i18n';
import { Choice } from './controls';
import { commitStake, moveStake, removeStake } from './edits';
import { kMaxStakes, ladderLayoutPrefs, useLadderLayout } from './layout';

/** The number field of an edit or an add: Enter or leaving commits, Escape cancels. */
function StakeInput({ initial, label, onDone }: { initial: string; label: string; onDone(text: string | null): void }) {
  const [draft, setDraft] = useState(initial);
  const [done, setDone] = useState(false);
  const finish = (text: string | null) => {
    if (done) return;
    setDone(true);
    onDone(text);
  };
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') finish(draft);
    else if (e.key === 'Escape') finish(null);
  };
  return (
    <input
      type="number"
      min={1}
      step={1}
      className="stake-input"
      aria-label={label}
      autoFocus
      value={draft}
      onChange={(e) => setDraft(e.target.value)}
      onKeyDown={onKeyDown}
      onBlur={() => finish(draft)}
    />
  );
}

function StakeList() {
  const text = useT();
  const v = text.ladderConfig.valores;
  const { value: layout, update } = useLadderLayout();
  const [editing, setEditing] = useState<number | 'new' | null>(null);
  const { stakes } = layout;
  const stored = () => ladderLayoutPrefs.read().stakes;
  const commit = (index: number | null, typed: string | null) => {
    setEditing(null);
    if (typed === null) return;
    const before = stored();
    const after = commitStake(before, index, typed);
    if (after.join() !== before.join()) update({ stakes: after });
  };
  const full = stakes.length >= kMaxStakes;
  return (
    <ol className="stake-list" aria-label={v.titulo}>
      {stakes.map((stake, i) => (
        <li key={`${i}:${stake}`} className="stake-item" data-stake={stake} data-first={i === 0}>
          <button type="button" className="chip-arrow" data-action="left" disabled={i === 0} aria-label={text.ladderConfig.grade.moverEsquerda} onClick={() => update({ stakes: moveStake(stored(), i, -1) })}>
            ‹
          </button>
          {editing === i ? (
            <StakeInput initial={String(stake)} label={v.editar} onDone={(typed) => commit(i, typed)} />
          ) : (
            <span className="stake-value" title={i === 0 ? `${v.primeiroValorAjuda1} ${v.primeiroValorAjuda2}` : undefined}>
              {i === 0 ? <span className="stake-default" aria-label={v.primeiroValor}>
                  <Icon name="star" size={10} />{' '}
                </span> : null}
              {stake}
            </span>
          )}
          <button type="button" className="chip-arrow" data-action="right" disabled={i === stakes.length - 1} aria-label={text.ladderConfig.grade.moverDireita} onClick={() => update({ stakes: moveStake(stored(), i, 1) })}>
            ›
          </button>
          <button type="button" className="icon-button" data-action="edit" aria-label={v.editar} title={v.editar} onClick={() => setEditing(i)}>
            <Icon name="edit" size={11} />
          </button>
          <button
            type="button"
            className="icon-button"
            data-action="remove"
            disabled={stakes.length <= 1}
            aria-label={v.remover}
            title={stakes.length <= 1 ? v.deixePeloMenosUm : v.remover}
            onClick={() => update({ stakes: removeStake(stored(), i) })}
          >
            <Icon name="close" size={10} />
          </button>
        </li>
      ))}
      <li className="stake-item stake-add">
        {editing === 'new' ? (
          <StakeInput initial="" label={v.adicionar} onDone={(typed) => commit(null, typed)} />
        ) : (
          <button type="button" data-action="add" disabled={full} title={full ? v.maximo(kMaxStakes) : v.adicionar} onClick={() => setEditing('new')}>
            + {v.adicionar}
          </button>
        )}
      </li>
    </ol>
  );
}

export function ValuesTab() {
  const text = useT();
  const v = text.ladderConfig.valores;
  const { value: layout, update } = useLadderLayout();
  return (
    <div className="settings-tab" data-tab-body="values">
      <section className="settings-block">
        <h3>{v.titulo}</h3>
        <p className="help">{v.ajuda(kMaxStakes)}</p>
        <StakeList />
      </section>
      <section className="settings-block">
        <Choice
          name="valorPorJanela"
          label={v.ondeValeOBotao}
          help={v.ondeValeOBotaoAjuda}
          value={layout.valorPorJanela}
          options={[
            { value: false, label: v.valeEmTodas },
            { value: true, label: v.valeNestaJanela },
          ]}
          onChange={(valorPorJanela) => update({ valorPorJanela })}
        />
      </section>
    </div>
  );
}
