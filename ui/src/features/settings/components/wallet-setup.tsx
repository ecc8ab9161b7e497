import { useEffect, useState } from 'react';
import { readBoot } from '../../../bridge';
import { LangSegmented } from '../../../components/lang-switch';
import { t, useT } from '../../../lib/i18n';
import { Icon } from '../../../lib/icons';
import { acceptTerms, kTermsTexts, termsLangPrefs, TermsBlockedText, TermsCheckbox, TermsDialog, useTerms } from '../../../lib/terms';
import { toastError } from '../../../lib/toast';
import { ativar, conectar, editar, entrar, esquecer, loadWallet, useWallet, walletActions, type Step } from '../stores/wallet-store';

const kSteps: Step[] = ['chave', 'acesso', 'carteira'];

/** The three-line setup checklist: key, access, wallet; a line shows once its step has started. */
export function SetupChecklist() {
  const text = useT();
  const checklist = useWallet((s) => s.checklist);
  if (!kSteps.some((step) => checklist[step])) return null;
  return (
    <ul className="setup-checklist" data-section="checklist">
      {kSteps.map((step) => {
        const state = checklist[step];
        if (!state) return null;
        return (
          <li key={step} data-step={step} data-state={state}>
            <span className="step-mark" aria-hidden="true">
              {state === 'ok' ? '✓' : state === 'erro' ? '✕' : '…'}
            </span>{' '}
            {text.config.carteira.login[step][state]}
            {step === 'carteira' && state === 'ok' && checklist.endereco ? (
              <span className="step-address" data-field="endereco">
                {' '}
                {checklist.endereco}
              </span>
            ) : null}
          </li>
        );
      })}
    </ul>
  );
}

/** The typed-address field, or the link that shows it. */
function AddressField() {
  const text = useT();
  const { typedAddress, showAddress } = useWallet();
  if (!showAddress) {
    return (
      <button type="button" className="link" data-action="show-address" onClick={() => walletActions.set({ showAddress: true })}>
        {text.config.carteira.informarEndereco}
      </button>
    );
  }
  return (
    <label className="field">
      <span>{text.config.carteira.enderecoPublico}</span>
      <input
        type="text"
        data-field="address"
        placeholder="0x..."
        spellCheck={false}
        autoComplete="off"
        value={typedAddress}
        onChange={(e) => walletActions.set({ typedAddress: e.target.value })}
      />
      <small className="help">
        {text.config.carteira.enderecoAjuda1} <strong>{text.config.carteira.nao}</strong> {text.config.carteira.enderecoAjuda2}
      </small>
    </label>
  );
}

/** "Abrir": the e-mail wallet's key-export page in the user's browser; its address as text when that fails. */
function RevealLink() {
  const text = useT();
  const url = useWallet((s) => s.revealUrl);
  const [failed, setFailed] = useState(false);
  if (!url) return null;
  const open = (e: React.MouseEvent<HTMLAnchorElement>) => {
    if (readBoot().transport !== 'serve') return; // the desktop shell hands the link to the system browser
    e.preventDefault();
    const opened = window.open(url, '_blank', 'noopener,noreferrer');
    if (!opened) setFailed(true);
  };
  return (
    <>
      <a className="button" href={url} data-action="reveal-key" onClick={open}>
        {text.config.carteira.login.abrir}
      </a>
      {failed ? (
        <code className="selectable" data-field="reveal-url">
          {url}
        </code>
      ) : null}
    </>
  );
}

/** The terms' heading as a link that opens them with the accept button, beside the acceptance box. */
function TermsSection() {
  const termsText = kTermsTexts[termsLangPrefs.use().value.lang];
  const [reading, setReading] = useState(false);
  return (
    <div className="terms-section">
      <button type="button" className="link" data-action="open-terms" onClick={() => setReading(true)}>
        <Icon name="document" /> {termsText.heading}
      </button>
      <TermsCheckbox />
      <TermsDialog open={reading} onOpenChange={setReading} onAccept={() => acceptTerms()} />
    </div>
  );
}

/** Without an armed key: the login choice, its steps, the key field and the connect button. */
function KeyEntry() {
  const text = useT();
  const { accepted } = useTerms();
  const { login, keyText, remember, busy } = useWallet();
  const steps = login === 'email' ? text.config.carteira.login.passosEmail : text.config.carteira.login.passosMetamask;
  return (
    <div className="key-entry">
      <fieldset className="login-choice">
        <legend>{text.config.carteira.login.comoEntra}</legend>
        {(['email', 'metamask'] as const).map((id) => (
          <button
            key={id}
            type="button"
            data-login={id}
            aria-pressed={login === id}
            onClick={() => walletActions.set({ login: id })}
          >
            {text.config.carteira.login[id]}
          </button>
        ))}
      </fieldset>
      <ol className="login-steps">
        {steps.map((line, i) => (
          <li key={i}>
            {line} {i === 0 && login === 'email' ? <RevealLink /> : null}
          </li>
        ))}
      </ol>
      <label className="field">
        <span>{text.config.carteira.login.chavePrivada}</span>
        <input
          type="password"
          data-field="key"
          placeholder="0x…"
          autoComplete="off"
          spellCheck={false}
          value={keyText}
          onChange={(e) => walletActions.set({ keyText: e.target.value })}
        />
        <small className="help">{text.config.carteira.magicKeyAjuda}</small>
      </label>
      <label className="check">
        <input type="checkbox" data-field="remember" checked={remember} onChange={(e) => walletActions.set({ remember: e.target.checked })} />{' '}
        {text.config.carteira.lembrarDestePC}
      </label>
      <TermsSection />
      <button
        type="button"
        className="primary"
        data-action="connect"
        disabled={!accepted || keyText.trim() === '' || busy !== null}
        onClick={() => void conectar()}
      >
        {busy === 'conectar' ? text.config.carteira.login.conectando : text.config.carteira.login.conectar}
      </button>
      {keyText !== '' && !accepted ? <TermsBlockedText /> : null}
    </div>
  );
}

/** The armed key's line: where it is kept, and "Esquecer". */
function KeyState() {
  const text = useT();
  const persisted = useWallet((s) => s.persisted);
  return (
    <p className="key-state" data-field="key-state">
      {persisted ? text.config.avisos.chaveSalva : text.config.avisos.chaveNaSessao}{' '}
      <button type="button" className="link" data-action="forget" onClick={() => void esquecer()}>
        {text.config.carteira.esquecer}
      </button>
    </p>
  );
}

/** With a key but without credentials or account: the checklist, the address and "Ativar". */
function Activate() {
  const text = useT();
  const busy = useWallet((s) => s.busy);
  return (
    <div className="activate">
      <KeyState />
      <AddressField />
      <p className="help">{text.config.carteira.ativeCredenciais}</p>
      <button type="button" className="primary" data-action="activate" disabled={busy !== null} onClick={() => void ativar()}>
        {busy === 'ativar' ? text.config.avisos.ativando : text.config.avisos.ativar}
      </button>
    </div>
  );
}

/** Reads the vault when the page opens; the key field is emptied when the page goes. */
export function useWalletLoad(): boolean {
  const loaded = useWallet((s) => s.loaded);
  useEffect(() => {
    loadWallet().catch((e: unknown) => {
      walletActions.set({ loaded: true });
      toastError(t().config.avisos.falhaCarteira, e);
    });
    return () => walletActions.set({ keyText: '' });
  }, []);
  return loaded;
}

/** The full-screen card shown until key, credentials and account all exist. */
export function ConnectCard() {
  const text = useT();
  const hasKey = useWallet((s) => s.hasKey);
  return (
    <section className="card connect-card" data-section="connect" aria-labelledby="connect-card-title">
      <div className="card-head">
        <h2 id="connect-card-title">{text.config.carteira.conecte}</h2>
        <LangSegmented />
      </div>
      <p className="help">{text.config.carteira.conecteAjuda}</p>
      {hasKey ? null : <KeyEntry />}
      <SetupChecklist />
      {hasKey ? <Activate /> : null}
    </section>
  );
}

/** The wallet tab of a set-up account: the checklist, the wallet, the nickname and "Entrar". */
export function WalletTab() {
  const text = useT();
  const { accepted } = useTerms();
  const { creds, nickname, busy } = useWallet();
  const apiKey = creds?.key ?? '';
  return (
    <div className="wallet-tab" data-section="wallet">
      <SetupChecklist />
      <p className="wallet-ready">
        <span title={text.config.carteira.credencial(apiKey.slice(0, 8))}>{text.config.carteira.carteiraPronta}</span>{' '}
        <button type="button" className="link" data-action="forget" onClick={() => void esquecer()}>
          {text.config.carteira.esquecer}
        </button>
      </p>
      <p className="wallet-funder">
        {text.config.carteira.carteiraRotulo}: <code data-field="funder">{creds?.funder ?? ''}</code>{' '}
        <button type="button" className="link" data-action="edit" onClick={editar}>
          {text.config.carteira.editar}
        </button>
      </p>
      <label className="field">
        <span>
          {text.config.carteira.nickname} <small>{text.config.carteira.opcional}</small>
        </span>
        <input
          type="text"
          data-field="nickname"
          maxLength={32}
          placeholder={text.config.carteira.comoQuerSerChamado}
          value={nickname}
          onChange={(e) => walletActions.set({ nickname: e.target.value })}
        />
        <small className="help">{text.config.carteira.nicknameAjuda}</small>
      </label>
      {accepted ? null : <TermsSection />}
      <button type="button" className="primary" data-action="enter" disabled={!accepted || busy === 'entrar'} onClick={() => void entrar()}>
        {busy === 'entrar' ? text.config.carteira.entrando : text.config.carteira.entrar}
      </button>
    </div>
  );
}
