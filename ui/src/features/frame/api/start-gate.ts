// What the start gate asks the engine's vault. The names live here only, so they are easy to align.
import { invoke, on } from '../../../bridge';
import { termsAccepted } from '../../../lib/terms';

export const kVault = {
  hasSigningKey: 'has_signing_key',
  hasL2Creds: 'has_l2_creds',
  /** Answers whether the start-up load from the keychain has ended. */
  loaded: 'vault_loaded',
  /** Sent to every window when the start-up load ends (payload `{completo}`). */
  loadedEvent: 'vault:carregado',
} as const;

/** The gate stops waiting for the start-up vault load after this long and asks anyway. */
export const kVaultLoadWaitMs = 5000;

/** Resolves once the start-up vault load has ended, or after `timeoutMs`; never rejects. */
export function vaultLoadEnded(timeoutMs: number = kVaultLoadWaitMs): Promise<void> {
  return new Promise<void>((resolve) => {
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      stop();
      resolve();
    };
    const timer = setTimeout(finish, timeoutMs);
    const stop = on(kVault.loadedEvent, finish);
    invoke<boolean>(kVault.loaded).then(
      (ended) => {
        if (ended === true) finish();
      },
      () => finish(),
    );
  });
}

export type StartRoute = '/markets' | '/settings';

/** `/markets` when a signing key and exchange credentials are held and the current terms are accepted, else `/settings`. */
export async function startRoute(): Promise<StartRoute> {
  await vaultLoadEnded();
  try {
    const [key, creds] = await Promise.all([invoke<boolean>(kVault.hasSigningKey), invoke<boolean>(kVault.hasL2Creds)]);
    return key === true && creds === true && termsAccepted() ? '/markets' : '/settings';
  } catch {
    return '/settings';
  }
}
