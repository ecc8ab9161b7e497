// Engine commands beyond the store that page tests declare on a FakeEngine (any other call fails the test).
import type { CommandHandler, FakeEngine } from './fake-engine';
import { Refusal } from './fake-engine';

export interface FakeVault {
  key: boolean;
  creds: boolean;
  /** Whether the start-up load from the keychain has ended; `endVaultLoad` ends it. */
  loaded: boolean;
  /** When set, every vault question is refused with this text. */
  refuse?: string;
}

/** The vault's questions: `has_signing_key`, `has_l2_creds` and `vault_loaded`, answered from `vault`. */
export function vaultCommands(vault: FakeVault): Record<string, CommandHandler> {
  const ask = (answer: () => boolean): CommandHandler => () => {
    if (vault.refuse) throw new Refusal({ text: vault.refuse });
    return answer();
  };
  return {
    has_signing_key: ask(() => vault.key),
    has_l2_creds: ask(() => vault.creds),
    vault_loaded: ask(() => vault.loaded),
  };
}

/** What the settings page reads of the wallet on open, from `vault`; with `funder` the account is set up. */
export function walletReadCommands(vault: FakeVault & { funder?: string }): Record<string, CommandHandler> {
  return {
    ...vaultCommands(vault),
    has_persisted_signing_key: () => false,
    l2_creds_view: () => (vault.creds ? { key: 'key-id-1', ...(vault.funder ? { funder: vault.funder, signatureType: 1 } : {}) } : null),
    key_reveal_url: () => 'https://reveal.example/export',
    lookup_nickname: () => null,
  };
}

/** Ends the start-up vault load and tells every window, as the engine does. */
export function endVaultLoad(engine: FakeEngine, vault: FakeVault): void {
  vault.loaded = true;
  engine.broadcast('vault:carregado', { completo: true }, null);
}

/** `diag_report`: renders `report` (a text, or a function of the context given), optionally refusing. */
export function diagCommands(report: string | ((context: unknown) => string) | Refusal): Record<string, CommandHandler> {
  return {
    diag_report(args) {
      if (report instanceof Refusal) throw report;
      if ('context' in args && (typeof args.context !== 'object' || args.context === null || Array.isArray(args.context)))
        throw new Refusal({ text: 'invalid args `context` for command `diag_report`: expected object' });
      return typeof report === 'function' ? report(args.context) : report;
    },
  };
}

/** The markets page's catalogue commands, answered as an idle engine would (each may be replaced by `over`). */
export function catalogueCommands(over: Record<string, CommandHandler> = {}): Record<string, CommandHandler> {
  return {
    catalogo_abrir: () => ({}),
    catalogo_atualizar: () => ({ iniciou: true }),
    catalogo_odds: () => ({}),
    catalogo_buscar: () => ({ ids: [] }),
    catalogo_completar: () => ({}),
    conta_navegador_abrir: () => ({}),
    conta_navegador_ordens: () => ({}),
    conta_navegador_posicoes: () => ({}),
    conta_navegador_cancelar: () => ({}),
    update_check: () => null,
    community_links: () => ({ chat: 'https://chat.test/velkor', social: 'https://social.test/velkor' }),
    ...statusCommands(),
    ...over,
  };
}

/** The status monitor's commands (status_abrir, status_foco, status_regiao), answered as an idle engine would. */
export function statusCommands(over: Record<string, CommandHandler> = {}): Record<string, CommandHandler> {
  return {
    status_abrir: () => ({}),
    status_foco: () => ({}),
    status_regiao: () => ({ iniciou: true }),
    ...over,
  };
}
