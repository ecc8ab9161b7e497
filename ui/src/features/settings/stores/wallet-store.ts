// The settings page's wallet: what the vault holds (flags and the redacted credentials), the setup checklist,
// and the connect, activate, edit, enter and forget flows. The page is the only writer of the account fields.
import { create } from 'zustand';
import { toBridgeError } from '../../../bridge/protocol';
import { renderNotice, t } from '../../../lib/i18n';
import { navigate } from '../../../lib/router';
import { resetTerms } from '../../../lib/terms';
import { toast, toastError } from '../../../lib/toast';
import { shortAddress, walletApi, type CredsView } from '../api/wallet-api';

export type StepState = 'andando' | 'ok' | 'erro';
export type Step = 'chave' | 'acesso' | 'carteira';
export type Login = 'email' | 'metamask';

export interface Checklist {
  chave?: StepState;
  acesso?: StepState;
  carteira?: StepState;
  endereco?: string;
}

export interface WalletState {
  loaded: boolean;
  hasKey: boolean;
  persisted: boolean;
  creds: CredsView | null;
  /** The account was marked unconfigured by "Editar": the connect card's activate view comes back. */
  editing: boolean;
  remember: boolean;
  login: Login;
  /** The key field's text: cleared once the key is armed, and never filled from the engine. */
  keyText: string;
  typedAddress: string;
  showAddress: boolean;
  nickname: string;
  checklist: Checklist;
  busy: 'conectar' | 'ativar' | 'entrar' | null;
  revealUrl: string;
}

const kInitial: WalletState = {
  loaded: false,
  hasKey: false,
  persisted: false,
  creds: null,
  editing: false,
  remember: false,
  login: 'email',
  keyText: '',
  typedAddress: '',
  showAddress: false,
  nickname: '',
  checklist: {},
  busy: null,
  revealUrl: '',
};

/** How long "Entrar" waits for the nickname before going to the markets anyway. */
export const kNicknameWaitMs = 3000;

export const useWallet = create<WalletState>(() => ({ ...kInitial }));

const set = (patch: Partial<WalletState>) => useWallet.setState(patch);
const step = (patch: Checklist) => set({ checklist: { ...useWallet.getState().checklist, ...patch } });

/** Key, credentials and account are all in place (and the account is not being edited). */
export function walletReady(s: WalletState = useWallet.getState()): boolean {
  return s.hasKey && !!s.creds && !!s.creds.funder && s.creds.signatureType !== undefined && !s.editing;
}

function typed(): string | undefined {
  const text = useWallet.getState().typedAddress.trim();
  return text ? text : undefined;
}

/** Reads the vault's state; a stored funder brings its nickname. */
export async function loadWallet(): Promise<void> {
  const [hasKey, persisted, hasCreds, creds, revealUrl] = await Promise.all([
    walletApi.hasSigningKey(),
    walletApi.hasPersistedSigningKey(),
    walletApi.hasL2Creds(),
    walletApi.credsView(),
    walletApi.keyRevealUrl().catch(() => ''),
  ]);
  const view = hasCreds ? creds : null;
  const ready = hasKey && !!view?.funder && view.signatureType !== undefined;
  set({
    loaded: true,
    hasKey,
    persisted,
    remember: persisted,
    creds: view,
    revealUrl,
    checklist: ready ? { chave: 'ok', acesso: 'ok', carteira: 'ok', endereco: shortAddress(view!.funder!) } : useWallet.getState().checklist,
  });
  if (view?.funder) {
    walletApi.lookupNickname().then(
      (nick) => {
        if (nick && !useWallet.getState().nickname) set({ nickname: nick });
      },
      () => undefined,
    );
  }
}

async function refreshCreds(): Promise<void> {
  const [hasKey, persisted, creds] = await Promise.all([walletApi.hasSigningKey(), walletApi.hasPersistedSigningKey(), walletApi.credsView()]);
  set({ hasKey, persisted, creds });
}

/** Setup with the typed address; true when the account was stored. */
async function setup(): Promise<{ outcome: 'stored' | 'missing' | 'failed'; detected?: boolean }> {
  try {
    const r = await walletApi.setupAccount(typed());
    await refreshCreds();
    if (r.persisted) {
      set({ showAddress: false, editing: false });
      step({ carteira: 'ok', endereco: shortAddress(r.funder) });
      return { outcome: 'stored', detected: r.detected };
    }
    set({ showAddress: true });
    step({ carteira: 'erro' });
    toast({ title: t().config.avisos.semCarteira, description: t().config.avisos.semCarteiraAjuda, variant: 'destructive' });
    return { outcome: 'missing' };
  } catch (e) {
    set({ showAddress: true });
    step({ carteira: 'erro' });
    toastError(t().config.avisos.falhaCarteira, e);
    return { outcome: 'failed' };
  }
}

/** Arms the key of the field, derives the credentials and finds the wallet, step by step. */
export async function conectar(): Promise<void> {
  const s = useWallet.getState();
  if (s.busy) return;
  set({ busy: 'conectar', checklist: { chave: 'andando' } });
  try {
    let refusal: string | null;
    try {
      refusal = await walletApi.armSigningKey(s.keyText, s.remember);
    } catch (e) {
      step({ chave: 'erro' });
      toastError(t().config.avisos.chaveInvalida, e);
      return;
    }
    set({ keyText: '', hasKey: true });
    if (refusal) {
      toast({
        title: t().config.avisos.cofreRecusou,
        description: `${t().config.avisos.cofreRecusouAjuda} (${refusal})`,
        variant: 'destructive',
      });
    }
    step({ chave: 'ok', acesso: 'andando' });
    try {
      await walletApi.deriveL2Credentials(s.remember);
    } catch (e) {
      step({ acesso: 'erro' });
      toastError(t().config.avisos.falhaCarteira, e);
      await refreshCreds();
      return;
    }
    step({ acesso: 'ok', carteira: 'andando' });
    await setup();
  } finally {
    set({ busy: null });
  }
}

/** With a key armed: derive the credentials again and set the account up with the typed address. */
export async function ativar(): Promise<void> {
  if (useWallet.getState().busy) return;
  set({ busy: 'ativar' });
  try {
    step({ acesso: 'andando' });
    try {
      await walletApi.deriveL2Credentials(useWallet.getState().persisted);
    } catch (e) {
      step({ acesso: 'erro' });
      toastError(t().config.avisos.falhaCarteira, e);
      return;
    }
    step({ acesso: 'ok', carteira: 'andando' });
    const r = await setup();
    if (r.outcome === 'stored') {
      const { creds } = useWallet.getState();
      const address = creds?.funder ? shortAddress(creds.funder) : '';
      toast({
        title: r.detected ? t().config.avisos.carteiraEncontrada : t().config.avisos.carteiraConfigurada,
        description: t().config.avisos.prontaParaOperar(address),
      });
    }
  } finally {
    set({ busy: null });
  }
}

/** The current funder into the typed-address field; the account counts as unconfigured until activated. */
export function editar(): void {
  const funder = useWallet.getState().creds?.funder ?? '';
  set({ typedAddress: funder, showAddress: true, editing: true });
}

/** Once: the nickname (waited for at most 3 s), then the markets. */
export async function entrar(): Promise<void> {
  if (useWallet.getState().busy) return;
  set({ busy: 'entrar' });
  const saved = walletApi.registerNickname(useWallet.getState().nickname).then(
    () => undefined,
    (e: unknown) => {
      toast({ title: t().config.avisos.semNickname, description: renderNotice(toBridgeError(e)), variant: 'destructive' });
    },
  );
  await Promise.race([saved, new Promise((resolve) => setTimeout(resolve, kNicknameWaitMs))]);
  navigate('/markets');
}

/** Forgets the key and the credentials, resets the terms and the page's state. */
export async function esquecer(): Promise<void> {
  try {
    await walletApi.clearSigningKey();
  } catch (e) {
    toastError(t().config.avisos.falhaCarteira, e);
    return;
  }
  resetTerms();
  set({ ...kInitial, loaded: true, revealUrl: useWallet.getState().revealUrl });
  toast({ title: t().config.avisos.carteiraEsquecida, description: t().config.avisos.carteiraEsquecidaAjuda });
}

/** Tests start from scratch. */
export function resetWalletStore(): void {
  useWallet.setState({ ...kInitial });
}

export const walletActions = { set, step };
