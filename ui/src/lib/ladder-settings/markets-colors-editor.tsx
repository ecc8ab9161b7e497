// "Cores da tela de Mercados": the markets-list colours, with palettes, per-colour reset and a small preview.
import type { CSSProperties } from 'react';
import { useT } from '../i18n';
import { ColorEditor } from './color-editor';
import { kMarketsColorGroups, kMarketsColors, kMarketsPalettes, marketsSkinPrefs, useMarketsSkin, type MarketsColorId, type MarketsSkin } from './markets-skin';
import { marketsSkinVars } from './skin-vars';
import './panel.css';

const kSwatches: readonly MarketsColorId[] = ['azul', 'barra', 'papel', 'texto', 'esporte', 'odd', 'aoVivo', 'lucro'];

function MarketsPreview({ skin }: { skin: MarketsSkin }) {
  const text = useT();
  const c = text.config.coresMercados;
  return (
    <figure className="markets-preview" aria-label={c.preview} style={marketsSkinVars(skin) as CSSProperties}>
      <div className="mp-title">{text.mercados.titulo}</div>
      <div className="mp-toolbar">{text.mercados.buscar}</div>
      <div className="mp-sport">{text.esportes.soccer}</div>
      <div className="mp-league">
        <span>Brasileirão</span>
        <span className="mp-faint">2</span>
      </div>
      <div className="mp-game">
        <span className="mp-star">★</span>
        <span className="mp-live">{text.mercados.aoVivo}</span>
        <span className="mp-name">Palmeiras × Santos</span>
        <span className="mp-odd">1.85</span>
        <span className="mp-odd">3.40</span>
      </div>
      <div className="mp-game mp-hover">
        <span className="mp-star mp-faint">☆</span>
        <span className="mp-time">{c.previewHoje} 21:30</span>
        <span className="mp-name">Flamengo × Grêmio</span>
        <span className="mp-odd">2.10</span>
        <span className="mp-odd">3.05</span>
      </div>
      <div className="mp-results">
        <span className="mp-profit">+12.40</span>
        <span className="mp-loss">−3.10</span>
      </div>
    </figure>
  );
}

export function MarketsColorsEditor() {
  const text = useT();
  const c = text.config.coresMercados;
  const m = text.mercadosCores;
  const { value: skin, update, reset } = useMarketsSkin();
  return (
    <section className="settings-section markets-colors" aria-labelledby="markets-colors-title">
      <div className="block-head">
        <h2 id="markets-colors-title">{c.titulo}</h2>
        <button type="button" data-action="reset-markets-colors" onClick={() => reset()}>
          {c.voltarFabrica}
        </button>
      </div>
      <p className="help">{c.ladder}</p>
      <div className="markets-colors-body">
        <ColorEditor
          name="markets"
          colors={skin.colors}
          specs={kMarketsColors}
          groups={kMarketsColorGroups}
          palettes={kMarketsPalettes}
          swatches={kSwatches}
          colorText={(id) => m.cores[id]}
          groupText={(id) => m.grupos[id]}
          paletteText={(id) => m.paletas[id]}
          palettesTitle={c.paletas}
          colorsTitle={c.cores}
          colorsHelp={c.corNaoMexida}
          resetColor={text.ladderConfig.skin.voltarCorFabrica}
          alreadyFactory={text.ladderConfig.skin.jaEstaNaFabrica}
          onColors={(edit) => update({ colors: edit(marketsSkinPrefs.read().colors) })}
        />
        <div className="preview-block">
          <h3>{c.preview}</h3>
          <MarketsPreview skin={skin} />
        </div>
      </div>
    </section>
  );
}
