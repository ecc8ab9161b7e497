import { act, fireEvent, render, screen } from '@testing-library/react';
import * as Tooltip from '@radix-ui/react-tooltip';
import { FakeEngine, Refusal, type CommandHandler } from '../../../test/fake-engine';
import { kTermsVersion } from '../../../lib/terms';
import { clearToasts, useToasts } from '../../../lib/toast';
import { walletApi } from '../api/wallet-api';
import { resetWalletStore } from '../stores/wallet-store';
import { SettingsPage } from './settings-page';

const kKey = '0x' + '0'.repeat(63) + '1';
const kProxy = '0xAbCdEf0123456789aBcDeF0123456789AbCdEf01';
const accepted = { velkor_terms: JSON.stringify({ version: kTermsVersion, acceptedAt: 1 }) };

interface Vault {
  key: boolean;
  persisted: boolean;
  creds: { key: string; funder?: string; signatureType?: number } | null;
}

/** The engine's wallet commands over a vault in memory; `over` replaces any of them. */
function walletCommands(vault: Vault, over: Record<string, CommandHandler> = {}): Record<string, CommandHandler> {
  return {
    has_signing_key: () => vault.key,
    has_persisted_signing_key: () => vault.persisted,
    has_l2_creds: () => vault.creds !== null,
    l2_creds_view: () => vault.creds,
    key_reveal_url: () => 'https://reveal.example/export',
    lookup_nickname: () => null,
    arm_signing_key: (args) => {
      if (!/^(0x)?[0-9a-f]{64}$/i.test(String(args.key).trim()))
        throw new Refusal({ key: 'assinatura.chaveInvalida', text: 'Private key inválida (esperado 32 bytes hex, ex.: 0x + 64 caracteres)' });
      vault.key = true;
      vault.persisted = args.remember === true;
      return null;
    },
    derive_l2_credentials: () => {
      vault.creds = { key: 'key-id-12345' };
      return { key: 'key-id-12345' };
    },
    setup_account: () => {
      vault.creds = { ...vault.creds!, funder: kProxy, signatureType: 1 };
      return { funder: kProxy, signatureType: 1, detected: true, source: 'perfil', candidates: [], persisted: true };
    },
    register_nickname: () => null,
    clear_signing_key: () => {
      vault.key = false;
      vault.creds = null;
      return null;
    },
    ...over,
  };
}

async function renderPage(store: Record<string, string> = {}, vault: Vault = { key: false, persisted: false, creds: null }, over: Record<string, CommandHandler> = {}) {
  resetWalletStore();
  clearToasts();
  const engine = new FakeEngine({ store, commands: walletCommands(vault, over) });
  const win = engine.install('/settings');
  render(
    <Tooltip.Provider>
      <SettingsPage />
    </Tooltip.Provider>,
  );
  await act(() => engine.flush());
  return { engine, win, vault };
}

const $ = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T>(selector);
const keyField = () => $<HTMLInputElement>('[data-field="key"]')!;
const connect = () => $<HTMLButtonElement>('[data-action="connect"]')!;
const steps = () => [...document.querySelectorAll<HTMLElement>('[data-step]')].map((li) => `${li.dataset.step}:${li.dataset.state}`);
const toastTexts = () => useToasts.getState().toasts.filter((t) => t.open).map((t) => `${t.title} | ${t.description ?? ''}`);
const click = async (engine: FakeEngine, el: Element | null) => {
  act(() => (el as HTMLElement).click());
  await act(() => engine.flush());
};
const type = (el: HTMLInputElement, value: string) => act(() => void fireEvent.change(el, { target: { value } }));
const ready: Vault = { key: true, persisted: true, creds: { key: 'key-id-12345', funder: kProxy, signatureType: 1 } };

describe('the connect card of a new user', () => {
  it('accepts the terms, arms the key, finds the wallet and enters the markets', async () => {
    const { engine, win, vault } = await renderPage();
    expect($('[data-section="connect"]')).toBeTruthy();
    expect(screen.queryAllByRole('tab')).toHaveLength(0);
    // One terms box; the blocked text only while the key field has text.
    expect(document.querySelectorAll('.terms-checkbox')).toHaveLength(1);
    expect(screen.queryByText('Aceite os termos para continuar.')).toBeNull();
    expect(connect().disabled).toBe(true);
    type(keyField(), kKey);
    expect(screen.getByText('Aceite os termos para continuar.')).toBeTruthy();
    expect(connect().disabled).toBe(true);
    type(keyField(), '');
    expect(screen.queryByText('Aceite os termos para continuar.')).toBeNull();
    act(() => $<HTMLInputElement>('.terms-checkbox input')!.click());
    await act(() => engine.flush());
    type(keyField(), kKey);
    expect(screen.queryByText('Aceite os termos para continuar.')).toBeNull();
    expect(connect().disabled).toBe(false);

    await click(engine, connect());
    expect(win.callsMade().filter((c) => !c.cmd.startsWith('store_')).map((c) => c.cmd)).toEqual([
      'has_signing_key', 'has_persisted_signing_key', 'has_l2_creds', 'l2_creds_view', 'key_reveal_url',
      'arm_signing_key', 'derive_l2_credentials', 'setup_account', 'has_signing_key', 'has_persisted_signing_key', 'l2_creds_view',
    ]);
    expect(win.callsMade().find((c) => c.cmd === 'arm_signing_key')!.args).toEqual({ key: kKey, remember: false });
    expect(vault.creds!.funder).toBe(kProxy);
    // The account exists: the tabs, opening on the wallet tab with the checklist complete.
    expect(screen.getByRole('tab', { selected: true }).dataset.tab).toBe('wallet');
    expect(steps()).toEqual(['chave:ok', 'acesso:ok', 'carteira:ok']);
    expect($('[data-field="endereco"]')!.textContent!.trim()).toBe('0xAbCd…Ef01');
    expect($('[data-field="funder"]')!.textContent).toBe(kProxy);
    // The key never comes back to the page.
    expect(document.body.innerHTML).not.toContain('0'.repeat(63) + '1');
    expect(document.querySelectorAll('.terms-checkbox')).toHaveLength(0);

    type($<HTMLInputElement>('[data-field="nickname"]')!, 'Zé');
    await click(engine, $('[data-action="enter"]'));
    expect(win.callsMade().find((c) => c.cmd === 'register_nickname')!.args).toEqual({ nickname: 'Zé' });
    expect(window.location.pathname).toBe('/markets');
  });

  it.each([
    ['a malformed key', '0x1234'],
    ['a key of 63 digits', '0x' + '1'.repeat(63)],
  ])('refuses %s with its text and arms nothing', async (_name, key) => {
    const { engine, win } = await renderPage(accepted);
    type(keyField(), key);
    await click(engine, connect());
    expect(steps()).toEqual(['chave:erro']);
    expect(toastTexts()).toEqual(['Chave inválida | Private key inválida (esperado 32 bytes hex, ex.: 0x + 64 caracteres)']);
    expect(win.callsMade().map((c) => c.cmd)).not.toContain('derive_l2_credentials');
    expect($('[data-section="connect"]')).toBeTruthy();
  });

  it('asks for the address when no wallet is found, and activates with it', async () => {
    let typed: unknown;
    const { engine, vault } = await renderPage(accepted, undefined, {
      setup_account: (args) => {
        typed = args.address;
        if (!args.address)
          return { funder: '0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf', signatureType: 0, detected: false, source: 'fallback', candidates: [], persisted: false };
        vault.creds = { ...vault.creds!, funder: String(args.address), signatureType: 2 };
        return { funder: args.address, signatureType: 2, detected: false, source: 'informado', candidates: [], persisted: true };
      },
    });
    type(keyField(), kKey);
    await click(engine, connect());
    expect(steps()).toEqual(['chave:ok', 'acesso:ok', 'carteira:erro']);
    expect(toastTexts()).toEqual(['Não consegui identificar a carteira | Informe o endereço público da sua conta na Polymarket e tente de novo.']);
    // The key is armed: the card shows where it is kept, with the address field.
    expect($('[data-field="key"]')).toBeNull();
    expect($('[data-field="key-state"]')!.textContent).toContain('Magic key armada nesta sessão.');
    type($<HTMLInputElement>('[data-field="address"]')!, ` ${kProxy} `);
    await click(engine, $('[data-action="activate"]'));
    expect(typed).toBe(kProxy);
    expect(toastTexts()).toEqual(['Carteira configurada | Pronta pra operar com 0xAbCd…Ef01.']);
    expect(screen.getAllByRole('tab')).toHaveLength(4);
  });

  it("shows the engine's refusal of an address that is not the key's", async () => {
    const { engine } = await renderPage(accepted, { key: true, persisted: false, creds: { key: 'k' } }, {
      setup_account: () => {
        throw new Refusal({ key: 'assinatura.carteiraNaoEDaChave', args: ['0xdead'], text: 'x' });
      },
    });
    act(() => $<HTMLButtonElement>('[data-action="show-address"]')!.click());
    type($<HTMLInputElement>('[data-field="address"]')!, '0xdead');
    await click(engine, $('[data-action="activate"]'));
    expect(toastTexts()).toEqual([
      'Falha ao configurar a carteira | O endereço 0xdead não é uma carteira desta chave. Confira o endereço da sua conta na Polymarket.',
    ]);
    expect(steps()).toEqual(['acesso:ok', 'carteira:erro']);
  });

  it('opens the key-export page of e-mail users from the first step', async () => {
    await renderPage(accepted);
    expect($<HTMLAnchorElement>('[data-action="reveal-key"]')!.href).toBe('https://reveal.example/export');
    act(() => $<HTMLButtonElement>('[data-login="metamask"]')!.click());
    expect($('[data-action="reveal-key"]')).toBeNull();
  });
});

describe('the settings page of a set-up account', () => {
  it('lists the four tabs in order and opens on appearance with the terms accepted', async () => {
    await renderPage({ ...accepted, velkor_lang: '{"lang":"en"}' }, structuredClone(ready));
    expect(screen.getAllByRole('tab').map((tab) => tab.dataset.tab)).toEqual(['appearance', 'ladder', 'connection', 'wallet']);
    expect(screen.getByRole('tab', { selected: true }).dataset.tab).toBe('appearance');
    expect(screen.getByRole('heading', { name: 'Language' })).toBeTruthy();
  });

  it('edits the wallet: the connect card comes back with the funder to change', async () => {
    const { engine } = await renderPage(accepted, structuredClone(ready));
    act(() => fireEvent.mouseDown(screen.getByRole('tab', { name: /Carteira/ })));
    await click(engine, $('[data-action="edit"]'));
    expect($('[data-section="connect"]')).toBeTruthy();
    expect($<HTMLInputElement>('[data-field="address"]')!.value).toBe(kProxy);
  });

  it('forgets the wallet and the terms acceptance', async () => {
    const { engine, win } = await renderPage(accepted, structuredClone(ready));
    act(() => fireEvent.mouseDown(screen.getByRole('tab', { name: /Carteira/ })));
    await click(engine, $('[data-section="wallet"] [data-action="forget"]'));
    expect(win.callsMade().map((c) => c.cmd)).toContain('clear_signing_key');
    expect(JSON.parse(engine.store.get('velkor_terms')!)).toEqual({ version: '', acceptedAt: 0 });
    expect(toastTexts()).toEqual(['Carteira esquecida | A chave e as credenciais saíram deste PC.']);
    expect($('[data-section="connect"]')).toBeTruthy();
  });

  it('reaches the markets after 3 s when the nickname server does not answer', async () => {
    vi.useFakeTimers();
    try {
      const { engine } = await renderPage(accepted, structuredClone(ready));
      const hang = vi.spyOn(walletApi, 'registerNickname').mockReturnValue(new Promise(() => undefined));
      act(() => fireEvent.mouseDown(screen.getByRole('tab', { name: /Carteira/ })));
      window.history.pushState({}, '', '/settings');
      await click(engine, $('[data-action="enter"]'));
      expect(window.location.pathname).toBe('/settings');
      await act(async () => void vi.advanceTimersByTime(3000));
      expect(window.location.pathname).toBe('/markets');
      hang.mockRestore();
    } finally {
      vi.useRealTimers();
    }
  });

  it('edits the markets-list colours on the appearance tab and shows the ladder panel on the ladder tab', async () => {
    const { engine } = await renderPage(accepted, structuredClone(ready));
    const editor = () => document.querySelector<HTMLElement>('[data-colors="markets"]')!;
    act(() => editor().querySelector<HTMLButtonElement>('[data-palette="escuro"]')!.click());
    await act(() => engine.flush());
    expect(JSON.parse(engine.store.get('velkor_markets_skin')!).colors.papel).toBe('#161719');
    act(() => fireEvent.mouseDown(screen.getByRole('tab', { name: /Ladder/ })));
    expect(document.querySelector('.ladder-settings .ladder-preview')).toBeTruthy();
  });

  it('chooses what a market star marks, keeping the stars already given', async () => {
    const starred = { leagues: ['epl'], games: { g: Date.now() }, markets: {}, types: [], escopo: 'jogo' };
    const { engine } = await renderPage({ ...accepted, velkor_market_favorites: JSON.stringify(starred) }, structuredClone(ready));
    const section = document.querySelector<HTMLElement>('[data-section="favorites"]')!;
    act(() => section.querySelector<HTMLButtonElement>('[data-escopo="tipo"]')!.click());
    await act(() => engine.flush());
    expect(JSON.parse(engine.store.get('velkor_market_favorites')!)).toEqual({ ...starred, escopo: 'tipo' });
  });
});
