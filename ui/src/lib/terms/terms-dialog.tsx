import * as Dialog from '@radix-ui/react-dialog';
import { Icon } from '../icons';
import { ExternalLink } from '../external-link';
import { kTermsVersion, termsLangPrefs } from './terms-prefs';
import { boldRuns, kTermsLanguages, kTermsLinks, kTermsTexts } from './terms-text';

export interface TermsDialogProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  /** When given, the dialog offers the accept button, which runs this and then closes. */
  onAccept?: () => void;
}

/** The terms in the terms language (chosen inside the dialog, independent of the UI language). */
export function TermsDialog({ open, onOpenChange, onAccept }: TermsDialogProps) {
  const { value, update } = termsLangPrefs.use();
  const text = kTermsTexts[value.lang];
  const last = text.sections.length - 1;
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content className="dialog terms-dialog" lang={value.lang} data-terms-lang={value.lang}>
          <div className="dialog-title-row">
            <span aria-hidden="true">
              <Icon name="document" />
            </span>
            <Dialog.Title className="dialog-title">{text.heading}</Dialog.Title>
            <div role="group" className="terms-langs">
              {kTermsLanguages.map(({ lang, label, title }) => (
                <button key={lang} type="button" title={title} data-terms-lang={lang} aria-pressed={value.lang === lang} onClick={() => update({ lang })}>
                  {label}
                </button>
              ))}
            </div>
          </div>
          <Dialog.Description className="dialog-lead">{text.lead}</Dialog.Description>
          <div className="terms-body">
            {text.sections.map((section, i) => (
              <section key={i}>
                <h3>{`${i + 1}. ${section.title}`}</h3>
                {section.paragraphs.map((paragraph, j) => (
                  <p key={j}>{boldRuns(paragraph).map((run, k) => (run.bold ? <strong key={k}>{run.text}</strong> : <span key={k}>{run.text}</span>))}</p>
                ))}
                {i === last ? (
                  <ul className="terms-links">
                    {text.linkLabels.map((label, k) => (
                      <li key={k}>
                        <ExternalLink href={kTermsLinks[k]}>{label}</ExternalLink>
                      </li>
                    ))}
                  </ul>
                ) : null}
              </section>
            ))}
            <p className="terms-version">{`${text.versionLabel}: ${kTermsVersion}`}</p>
          </div>
          <div className="dialog-buttons">
            <Dialog.Close asChild>
              <button type="button">{text.close}</button>
            </Dialog.Close>
            {onAccept ? (
              <button
                type="button"
                className="primary"
                data-action="accept-terms"
                onClick={() => {
                  onAccept();
                  onOpenChange(false);
                }}
              >
                {text.accept}
              </button>
            ) : null}
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
