// The "Grade" tab: columns, behaviour choices and toggles, with a preview.
import { Icon } from '../icons';
import { useRef } from 'react';
import { useT } from '../i18n';
import { playAlertSound } from './alert-sound';
import { Choice, Toggle } from './controls';
import { moveColumnBy, moveColumnTo, toggleHidden } from './edits';
import { kFixedColumn, ladderLayoutPrefs, useLadderLayout, type CancelBeforeExit, type ColumnId } from './layout';
import { LadderPreview } from './ladder-preview';
import { useLadderSkin } from './skin';

const kAvisoChoices = [0, 15, 30, 60, 120] as const;

function ColumnChips() {
  const text = useT();
  const { value: layout, update } = useLadderLayout();
  // A ref, not state: the drop may come before a render that would carry the dragged column.
  const dragged = useRef<ColumnId | null>(null);
  const g = text.ladderConfig.grade;
  const last = layout.order.length - 1;
  // Each edit starts from the record as stored now, so quick edits never undo each other.
  const order = () => ladderLayoutPrefs.read().order;
  return (
    <ol className="column-chips" aria-label={g.colunas}>
      {layout.order.map((id, at) => {
        const hidden = layout.hidden.includes(id);
        return (
          <li
            key={id}
            className="column-chip"
            data-col={id}
            data-hidden={hidden}
            draggable
            title={text.colunas[id].desc}
            onDragStart={(e) => {
              dragged.current = id;
              e.dataTransfer.effectAllowed = 'move';
              e.dataTransfer.setData('text/plain', id);
            }}
            onDragEnd={() => (dragged.current = null)}
            onDragOver={(e) => {
              if (dragged.current && dragged.current !== id) e.preventDefault();
            }}
            onDrop={(e) => {
              e.preventDefault();
              if (dragged.current) update({ order: moveColumnTo(order(), dragged.current, id) });
              dragged.current = null;
            }}
          >
            <button type="button" className="chip-arrow" data-action="left" disabled={at === 0} aria-label={g.moverEsquerda} title={g.moverEsquerda} onClick={() => update({ order: moveColumnBy(order(), id, -1) })}>
              ‹
            </button>
            <span className="chip-label">{text.colunas[id].chip}</span>
            {id === kFixedColumn ? null : (
              <button
                type="button"
                className="chip-eye"
                data-action="toggle-hidden"
                aria-pressed={!hidden}
                aria-label={hidden ? g.mostrarColuna : g.esconderColuna}
                title={hidden ? g.mostrarColuna : g.esconderColuna}
                onClick={() => update({ hidden: toggleHidden(ladderLayoutPrefs.read().hidden, id) })}
              >
                <Icon name={hidden ? 'hidden' : 'shown'} />
              </button>
            )}
            <button type="button" className="chip-arrow" data-action="right" disabled={at === last} aria-label={g.moverDireita} title={g.moverDireita} onClick={() => update({ order: moveColumnBy(order(), id, 1) })}>
              ›
            </button>
          </li>
        );
      })}
    </ol>
  );
}

export function GridTab() {
  const text = useT();
  const g = text.ladderConfig.grade;
  const { value: layout, update, reset } = useLadderLayout();
  const skin = useLadderSkin().value;
  return (
    <div className="settings-tab" data-tab-body="grid">
      <section className="settings-block">
        <div className="block-head">
          <h3>{g.colunas}</h3>
          <button
            type="button"
            data-action="reset-layout"
            title={g.voltarPadrao}
            onClick={() => reset()}
          >
            {text.ladderConfig.padrao}
          </button>
        </div>
        <ColumnChips />
      </section>
      <section className="settings-block">
        <Choice name="invertOdds" label={g.sentidoOdds} help={g.sentidoOddsAjuda} value={layout.invertOdds} options={[{ value: false, label: g.oddMaiorTopo }, { value: true, label: g.oddMenorTopo }]} onChange={(invertOdds) => update({ invertOdds })} />
        <Choice name="swapDepth" label={g.leituraLiquidez} help={g.leituraLiquidezAjuda} value={layout.swapDepth} options={[{ value: false, label: g.filaDoLado }, { value: true, label: g.casaNaHora }]} onChange={(swapDepth) => update({ swapDepth })} />
        <Choice name="groupTicks" label={g.tickFino} help={g.tickFinoAjuda} value={layout.groupTicks} options={[{ value: true, label: g.agruparCentavo }, { value: false, label: g.umaLinhaPorTick }]} onChange={(groupTicks) => update({ groupTicks })} />
        <Choice name="menuSoFavoritos" label={g.menuMercados} help={g.menuMercadosAjuda} value={layout.menuSoFavoritos} options={[{ value: false, label: g.menuTudo }, { value: true, label: g.menuFavoritos }]} onChange={(menuSoFavoritos) => update({ menuSoFavoritos })} />
        <Choice
          name="avisoPlantadaSeg"
          label={g.avisoPlantada}
          help={g.avisoPlantadaAjuda}
          value={layout.avisoPlantadaSeg}
          options={kAvisoChoices.map((s) => ({ value: s, label: s === 0 ? g.avisoPlantadaOff : g.avisoPlantadaSeg(s) }))}
          onChange={(avisoPlantadaSeg) => {
            update({ avisoPlantadaSeg });
            if (avisoPlantadaSeg > 0 && ladderLayoutPrefs.read().sound) playAlertSound();
          }}
        />
        <Choice<CancelBeforeExit>
          name="cancelarAntesDeSair"
          label={g.cancelarAntesDeSair}
          help={g.cancelarAntesDeSairAjuda}
          value={layout.cancelarAntesDeSair}
          options={[
            { value: 'nada', label: g.cancelarNada },
            { value: 'vendas', label: g.cancelarVendas },
            { value: 'todas', label: g.cancelarTodas },
          ]}
          onChange={(cancelarAntesDeSair) => update({ cancelarAntesDeSair })}
        />
      </section>
      <section className="settings-block">
        <Toggle name="showFees" label={g.descontarTaxa} help={g.descontarTaxaAjuda} checked={layout.showFees} onChange={(showFees) => update({ showFees })} />
        <Toggle name="juntarAutomatico" label={g.juntarAutomatico} help={g.juntarAutomaticoAjuda} checked={layout.juntarAutomatico} onChange={(juntarAutomatico) => update({ juntarAutomatico })} />
        <Toggle name="statusBar" label={g.mostrarAvisos} help={g.mostrarAvisosAjuda} checked={layout.statusBar} onChange={(statusBar) => update({ statusBar })} />
        <h4>{g.titulosComNumero}</h4>
        <Toggle name="tituloUltimaOdd" label={g.tituloUltimaOdd} help={g.tituloUltimaOddAjuda} checked={layout.tituloUltimaOdd} onChange={(tituloUltimaOdd) => update({ tituloUltimaOdd })} />
        <Toggle name="tituloVolumeTotal" label={g.tituloVolumeTotal} help={g.tituloVolumeTotalAjuda} checked={layout.tituloVolumeTotal} onChange={(tituloVolumeTotal) => update({ tituloVolumeTotal })} />
        <Toggle name="tituloPesoDinheiro" label={g.tituloPesoDinheiro} help={g.tituloPesoDinheiroAjuda} checked={layout.tituloPesoDinheiro} onChange={(tituloPesoDinheiro) => update({ tituloPesoDinheiro })} />
      </section>
      <section className="settings-block preview-block">
        <h3>{text.ladderConfig.preview}</h3>
        <LadderPreview layout={layout} skin={skin} title={text.ladderConfig.preview} />
      </section>
    </div>
  );
}
