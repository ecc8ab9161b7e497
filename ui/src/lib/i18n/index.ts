export { kCatalogues, leafAt, leafKinds, type Catalogue } from './catalogue';
export { currentLang, currentLocale, renderNotice, setLang, t, useLang, useNotice, useT, type Notice } from './i18n';
export { kLanguages, langPrefs, normaliseLang, type Lang, type LangRecord } from './lang-prefs';
