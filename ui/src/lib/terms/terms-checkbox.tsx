import { useState } from 'react';
import { acceptTerms, termsLangPrefs, useTerms, type TermsLang } from './terms-prefs';
import { kTermsTexts } from './terms-text';
import { TermsDialog } from './terms-dialog';

const kLocales: Record<TermsLang, string> = { pt: 'pt-BR', en: 'en-US', es: 'es-ES' };

/** Checked exactly when the current terms are accepted; checking accepts them, unchecking does nothing. */
export function TermsCheckbox() {
  const { accepted, record } = useTerms();
  const lang = termsLangPrefs.use().value.lang;
  const text = kTermsTexts[lang];
  const [reading, setReading] = useState(false);
  return (
    <div className="terms-checkbox">
      <label>
        <input
          type="checkbox"
          checked={accepted}
          onChange={(e) => {
            if (e.target.checked) acceptTerms();
          }}
        />{' '}
        {text.checkbox}{' '}
        <button type="button" className="link" data-action="read-terms" onClick={() => setReading(true)}>
          {text.checkboxLink}
        </button>
        .
      </label>
      {accepted ? (
        <p className="terms-accepted-at">{`${text.acceptedAt} ${new Date(record.acceptedAt).toLocaleString(kLocales[lang])}.`}</p>
      ) : null}
      <TermsDialog open={reading} onOpenChange={setReading} />
    </div>
  );
}

/** The terms' own "accept to continue" line, in the terms language. */
export function TermsBlockedText() {
  const lang = termsLangPrefs.use().value.lang;
  return <p className="terms-blocked">{kTermsTexts[lang].blocked}</p>;
}
