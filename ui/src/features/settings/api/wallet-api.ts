// What the settings page asks the engine about the wallet. The key goes in once, on arming; nothing here
// ever brings it (or the API secret) back.
import { invoke } from '../../../bridge';

export interface CredsView {
  key: string;
  funder?: string;
  signatureType?: number;
}

export interface WalletCandidate {
  tipo: string;
  endereco: string;
  ativa: boolean;
  erro?: string;
}

export interface SetupResult {
  funder: string;
  signatureType: number;
  detected: boolean;
  source: 'informado' | 'perfil' | 'sondagem' | 'fallback';
  candidates: WalletCandidate[];
  persisted: boolean;
}

export const walletApi = {
  hasSigningKey: () => invoke<boolean>('has_signing_key'),
  hasPersistedSigningKey: () => invoke<boolean>('has_persisted_signing_key'),
  hasL2Creds: () => invoke<boolean>('has_l2_creds'),
  credsView: () => invoke<CredsView | null>('l2_creds_view'),
  /** Resolves with the keychain's refusal text (the key then holds for the session), or null. */
  armSigningKey: (key: string, remember: boolean) => invoke<string | null>('arm_signing_key', { key, remember }),
  deriveL2Credentials: (remember: boolean) => invoke<{ key: string }>('derive_l2_credentials', { remember }),
  setupAccount: (address?: string) => invoke<SetupResult>('setup_account', address ? { address } : {}),
  registerNickname: (nickname: string) => invoke<null>('register_nickname', { nickname }),
  lookupNickname: () => invoke<string | null>('lookup_nickname'),
  keyRevealUrl: () => invoke<string>('key_reveal_url'),
  /** Forgets the key and the credentials, in memory and in the keychain. */
  clearSigningKey: () => invoke<null>('clear_signing_key'),
};

/** The first 6 and last 4 characters of an address. */
export function shortAddress(address: string): string {
  return address.length > 10 ? `${address.slice(0, 6)}…${address.slice(-4)}` : address;
}
