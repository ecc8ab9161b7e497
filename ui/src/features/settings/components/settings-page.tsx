import * as Tabs from '@radix-ui/react-tabs';
import { useState } from 'react';
import { LangSection } from '../../../components/lang-switch';
import { FavoritesScopeSection } from '../../../lib/favorites';
import { useT } from '../../../lib/i18n';
import { LadderSettingsPanel, MarketsColorsEditor } from '../../../lib/ladder-settings';
import { navigate } from '../../../lib/router';
import { termsAccepted, useTerms } from '../../../lib/terms';
import { useWallet, walletReady } from '../stores/wallet-store';
import { ConnectionPanel } from './connection-panel';
import { ConnectCard, useWalletLoad, WalletTab } from './wallet-setup';

const kTabs = ['appearance', 'ladder', 'connection', 'wallet'] as const;
type Tab = (typeof kTabs)[number];

/** The settings page: the connect card until key, credentials and account exist, then the four tabs. */
export function SettingsPage() {
  const text = useT();
  const { accepted } = useTerms();
  const loaded = useWalletLoad();
  const ready = useWallet(walletReady);
  // Opens on the appearance tab once the terms are accepted, else on the wallet tab.
  const [tab, setTab] = useState<Tab>(() => (termsAccepted() ? 'appearance' : 'wallet'));
  return (
    <main data-page="settings" className="settings-page">
      <header className="title-bar">
        <h1>{text.config.titulo}</h1>
        <button type="button" disabled={!accepted || !ready} data-action="back-to-markets" onClick={() => navigate('/markets')}>
          ← {text.config.voltarMercados}
        </button>
      </header>
      <div className="settings-body">
        {!loaded ? null : !ready ? (
          <ConnectCard />
        ) : (
          <Tabs.Root className="settings-tabs" value={tab} onValueChange={(value) => setTab(value as Tab)}>
            <Tabs.List className="tab-list" aria-label={text.config.titulo}>
              {kTabs.map((id) => (
                <Tabs.Trigger key={id} value={id} className="tab" data-tab={id}>
                  <span className="tab-label">{text.config.abas[id].label}</span>
                  <span className="tab-sub">{text.config.abas[id].sub}</span>
                </Tabs.Trigger>
              ))}
            </Tabs.List>
            <Tabs.Content value="appearance" className="tab-panel">
              <LangSection />
              <MarketsColorsEditor />
              <FavoritesScopeSection />
            </Tabs.Content>
            <Tabs.Content value="ladder" className="tab-panel">
              <h2>{text.ladderConfig.tituloModal}</h2>
              <p className="help">{text.ladderConfig.subtituloModal}</p>
              <LadderSettingsPanel />
            </Tabs.Content>
            <Tabs.Content value="connection" className="tab-panel">
              <ConnectionPanel />
            </Tabs.Content>
            <Tabs.Content value="wallet" className="tab-panel">
              <h2>{text.config.carteira.carteiraRotulo}</h2>
              <WalletTab />
            </Tabs.Content>
          </Tabs.Root>
        )}
      </div>
    </main>
  );
}
