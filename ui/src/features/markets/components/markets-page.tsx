import { LangButtons } from '../../../components/lang-switch';
import { useT } from '../../../lib/i18n';
import { useMarketsSkinStyle } from '../../../lib/ladder-settings';
import { navigate } from '../../../lib/router';

/** The markets browser's title bar; the exchange and region indicators, balance and update button join it later. */
function MarketsTitleBar() {
  const text = useT();
  return (
    <header className="title-bar markets-title-bar">
      <h1>{text.mercados.titulo}</h1>
      <div className="title-bar-tools">
        <LangButtons />
        <button type="button" data-action="settings" onClick={() => navigate('/settings')}>
          {text.mercados.configuracoes}
        </button>
      </div>
    </header>
  );
}

export function MarketsPage() {
  const skinVars = useMarketsSkinStyle();
  return (
    <main data-page="markets" className="markets-page" style={skinVars}>
      <MarketsTitleBar />
    </main>
  );
}
