export { TermsBlockedText, TermsCheckbox } from './terms-checkbox';
export { TermsDialog, type TermsDialogProps } from './terms-dialog';
export {
  acceptTerms,
  kTermsVersion,
  normaliseTerms,
  normaliseTermsLang,
  resetTerms,
  termsAccepted,
  termsLangPrefs,
  termsPrefs,
  useTerms,
  type TermsLang,
  type TermsRecord,
} from './terms-prefs';
export { boldRuns, kTermsLanguages, kTermsLinks, kTermsTexts, type TermsText } from './terms-text';
