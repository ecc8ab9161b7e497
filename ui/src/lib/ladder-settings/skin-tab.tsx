// The "Aparência" tab: sizes, the window font, palettes and colours, with a preview.
import { useState } from 'react';
import { useT } from '../i18n';
import { useTheme } from '../theme/theme';
import { ColorEditor } from './color-editor';
import { Slider } from './controls';
import { useLadderLayout } from './layout';
import { LadderPreview } from './ladder-preview';
import { kColorGroups, kFonts, kLadderColors, kLadderPalettes, kSkinRanges, ladderSkinPrefs, useLadderSkin, type ColorId } from './skin';

type SizeId = 'fontSize' | 'oddBoost' | 'rowHeight';

const kSwatches: readonly ColorId[] = ['paper', 'ink', 'back', 'lay', 'mybetBack', 'ltp', 'profit', 'loss'];

export function SkinTab() {
  const text = useT();
  const s = text.ladderConfig.skin;
  const a = text.aparencia;
  const { value: stored, update, reset } = useLadderSkin();
  // Slider steps preview here; the record is written once, on release.
  const [draft, setDraft] = useState<Partial<Record<SizeId, number>>>({});
  const skin = { ...stored, ...draft };
  const preview = (id: SizeId) => (v: number) => setDraft((d) => ({ ...d, [id]: v }));
  const commit = (id: SizeId) => (v: number) => {
    setDraft(({ [id]: _done, ...rest }) => rest);
    if (v !== stored[id]) update({ [id]: v });
  };
  const layout = useLadderLayout().value;
  const elegant = useTheme((state) => state.mode === 'elegant');
  const { fontSize, oddBoost, rowHeight } = kSkinRanges;
  return (
    <div className="settings-tab" data-tab-body="skin">
      <p className="help">
        {s.valePro} <strong>{s.classic}</strong> {s.valeProResto}
        {elegant ? ` ${s.noElegante}` : ''}
      </p>
      <section className="settings-block">
        <Slider name="fontSize" label={s.fonte} help={s.fonteAjuda} min={fontSize.min} max={fontSize.max} value={skin.fontSize} shown={`${skin.fontSize} px`} onChange={preview('fontSize')} onCommit={commit('fontSize')} />
        <Slider
          name="oddBoost"
          label={s.destaqueOdd}
          help={s.destaqueOddAjuda(Math.max(8, skin.fontSize + skin.oddBoost))}
          min={oddBoost.min}
          max={oddBoost.max}
          value={skin.oddBoost}
          shown={skin.oddBoost === 0 ? s.destaqueIgual : `${skin.oddBoost > 0 ? '+' : ''}${skin.oddBoost} px`}
          onChange={preview('oddBoost')}
          onCommit={commit('oddBoost')}
        />
        <Slider name="rowHeight" label={s.alturaLinha} help={s.alturaLinhaAjuda} min={rowHeight.min} max={rowHeight.max} value={skin.rowHeight} shown={`${skin.rowHeight} px`} onChange={preview('rowHeight')} onCommit={commit('rowHeight')} />
      </section>
      <section className="settings-block">
        <h3>{s.fonteJanela}</h3>
        <p className="help">{s.fonteJanelaAjuda}</p>
        <div className="font-cards">
          {kFonts.map((font) => (
            <button key={font.id} type="button" className="font-card" data-font={font.id} aria-pressed={skin.fontFamily === font.id} style={{ fontFamily: font.stack }} onClick={() => update({ fontFamily: font.id })}>
              <span className="font-card-label">{a.fontes[font.id].label}</span>
              <span className="help">{a.fontes[font.id].desc}</span>
            </button>
          ))}
        </div>
      </section>
      <ColorEditor
        name="ladder"
        colors={skin.colors}
        specs={kLadderColors}
        groups={kColorGroups}
        palettes={kLadderPalettes}
        swatches={kSwatches}
        colorText={(id) => a.cores[id]}
        groupText={(id) => a.grupos[id]}
        paletteText={(id) => a.paletas[id]}
        palettesTitle={s.paletas}
        palettesHelp={s.paletasAjuda}
        colorsTitle={s.cores}
        colorsHelp={s.coresAjuda}
        resetColor={s.voltarCorFabrica}
        alreadyFactory={s.jaEstaNaFabrica}
        onColors={(edit) => update({ colors: edit(ladderSkinPrefs.read().colors) })}
      />
      <section className="settings-block">
        <button type="button" data-action="reset-skin" onClick={() => reset()}>
          {s.voltarFabrica}
        </button>
      </section>
      <section className="settings-block preview-block">
        <h3>{s.previewLadder}</h3>
        <LadderPreview layout={layout} skin={skin} title={s.previewLadder} selection={s.previewSelecao} />
      </section>
    </div>
  );
}
