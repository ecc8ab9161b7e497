import * as Tabs from '@radix-ui/react-tabs';
import { useState } from 'react';
import { LangSection, LangSegmented } from '../../../components/lang-switch';
import { FavoritesScopeSection } from '../../../lib/favorites';
import { useT } from '../../../lib/i18n';
import { Icon } from '../../../lib/icons';
import { LadderSettingsPanel, MarketsColorsEditor } from '../../../lib/ladder-settings';
import { navigate } from '../../../lib/router';
import { acceptTerms, kTermsTexts, termsLangPrefs, TermsBlockedText, TermsCheckbox, TermsDialog, useTerms } from '../../../lib/terms';
import { ConnectionPanel } from './connection-panel';

const kTabs = ['appearance', 'ladder', 'connection', 'wallet'] as const;
type Tab = (typeof kTabs)[number];

/** The entry card: the language control and the terms, which gate the way into the markets. */
function EntryCard() {
  const text = useT();
  const { accepted } = useTerms();
  const termsText = kTermsTexts[termsLangPrefs.use().value.lang];
  const [reading, setReading] = useState(false);
  return (
    <section className="card entry-card" aria-labelledby="entry-card-title">
      <div className="card-head">
        <h2 id="entry-card-title">{text.config.carteira.conecte}</h2>
        <LangSegmented />
      </div>
      <p className="help">{text.config.carteira.conecteAjuda}</p>
      <div className="terms-section">
        <button type="button" className="link" data-action="open-terms" onClick={() => setReading(true)}>
          <Icon name="document" /> {termsText.heading}
        </button>
        <TermsCheckbox />
        {accepted ? null : <TermsBlockedText />}
      </div>
      <TermsDialog open={reading} onOpenChange={setReading} onAccept={() => acceptTerms()} />
      <button type="button" className="primary" disabled={!accepted} data-action="enter" onClick={() => navigate('/markets')}>
        {text.config.carteira.entrar}
      </button>
    </section>
  );
}

/** The settings page's frame: its header, the entry card and the tabs (their contents come with their features). */
export function SettingsPage() {
  const text = useT();
  const { accepted } = useTerms();
  const [tab, setTab] = useState<Tab>('appearance');
  return (
    <main data-page="settings" className="settings-page">
      <header className="title-bar">
        <h1>{text.config.titulo}</h1>
        <button type="button" disabled={!accepted} data-action="back-to-markets" onClick={() => navigate('/markets')}>
          ← {text.config.voltarMercados}
        </button>
      </header>
      <div className="settings-body">
        <EntryCard />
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
            <TermsCheckbox />
          </Tabs.Content>
        </Tabs.Root>
      </div>
    </main>
  );
}
