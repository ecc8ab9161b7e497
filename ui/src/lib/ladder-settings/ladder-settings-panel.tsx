// The ladder settings panel: four tabs over the shared records; shown in the ladder's dialog and the settings page.
import { Icon } from '../icons';
import * as Dialog from '@radix-ui/react-dialog';
import * as Tabs from '@radix-ui/react-tabs';
import { useState } from 'react';
import { useT } from '../i18n';
import { GridTab } from './grid-tab';
import { KeysTab } from './keys-tab';
import { SkinTab } from './skin-tab';
import { ValuesTab } from './values-tab';
import './panel.css';

const kPanelTabs = ['grid', 'skin', 'values', 'keys'] as const;
export type PanelTab = (typeof kPanelTabs)[number];

export function LadderSettingsPanel({ initialTab = 'grid' }: { initialTab?: PanelTab }) {
  const text = useT();
  const [tab, setTab] = useState<PanelTab>(initialTab);
  return (
    <Tabs.Root className="ladder-settings" value={tab} onValueChange={(value) => setTab(value as PanelTab)}>
      <Tabs.List className="tab-list" aria-label={text.ladderConfig.tituloModal}>
        {kPanelTabs.map((id) => (
          <Tabs.Trigger key={id} value={id} className="tab" data-tab={id} title={text.ladderConfig.abas[id].title}>
            {text.ladderConfig.abas[id].label}
          </Tabs.Trigger>
        ))}
      </Tabs.List>
      <Tabs.Content value="grid" className="tab-panel">
        <GridTab />
      </Tabs.Content>
      <Tabs.Content value="skin" className="tab-panel">
        <SkinTab />
      </Tabs.Content>
      <Tabs.Content value="values" className="tab-panel">
        <ValuesTab />
      </Tabs.Content>
      <Tabs.Content value="keys" className="tab-panel">
        <KeysTab />
      </Tabs.Content>
    </Tabs.Root>
  );
}

export interface LadderSettingsDialogProps {
  open: boolean;
  onOpenChange(open: boolean): void;
}

/** Escape in a field of the panel belongs to the field (it cancels an edit), not to the dialog. */
function inField(): boolean {
  const el = document.activeElement;
  return el instanceof HTMLInputElement && el.type !== 'checkbox' && el.type !== 'range' && el.type !== 'color';
}

/** The ladder window's settings dialog; the window keeps its shortcuts off while it is open. */
export function LadderSettingsDialog({ open, onOpenChange }: LadderSettingsDialogProps) {
  const text = useT();
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content
          className="dialog ladder-settings-dialog"
          onEscapeKeyDown={(e) => {
            if (inField()) e.preventDefault();
          }}
        >
          <div className="dialog-title-row">
            <Dialog.Title className="dialog-title">{text.ladderConfig.tituloModal}</Dialog.Title>
            <Dialog.Close asChild>
              <button type="button" data-action="close-settings" aria-label={text.ladderConfig.fechar} title={text.ladderConfig.fechar}>
                <Icon name="close" />
              </button>
            </Dialog.Close>
          </div>
          <Dialog.Description className="help">{text.ladderConfig.subtituloModal}</Dialog.Description>
          <div className="ladder-settings-scroll">
            <LadderSettingsPanel />
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
