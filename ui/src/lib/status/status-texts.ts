// Texts and colours of the exchange and region indicators, shared by the markets title bar, the ladder window and
// the connection panel.
import { currentLocale, type Lang } from '../i18n';
import type { Catalogue } from '../i18n';
import type { Corretora, Estado, Nivel } from './status-api';

export const kEstadoColors: Record<Estado, string> = { ok: '#16a34a', instavel: '#d97706', fora: '#dc2626', desconhecido: '#9ca3af' };
export const kBannerColors: Partial<Record<Estado, string>> = { fora: '#8a1c1c', instavel: '#7a5a12' };
export const kRegionColors: Partial<Record<Nivel, string>> = { soFechar: '#b45309', bloqueado: '#b91c1c' };

/** The country's name in the language followed by its code in parentheses; the code alone without a name; "?" without a code. */
export function placeName(pais: string, lang: Lang): string {
  if (!pais) return '?';
  let name: string | undefined;
  try {
    name = new Intl.DisplayNames([currentLocale(lang)], { type: 'region' }).of(pais);
  } catch {
    name = undefined;
  }
  return name && name !== pais ? `${name} (${pais})` : pais;
}

/** The headline text of an exchange state. */
export function estadoText(estado: Estado, text: Catalogue): string {
  const c = text.corretora;
  return { ok: c.normal, instavel: c.instavel, fora: c.fora, desconhecido: c.desconhecido }[estado];
}

/** Up to three lines: the state, the help while down or unstable, the reported incident. */
export function exchangeLines(state: Corretora, text: Catalogue): string[] {
  const lines = [estadoText(state.estado, text)];
  if (state.estado === 'fora' || state.estado === 'instavel') lines.push(state.nosso ? text.corretora.ajudaNossa : text.corretora.ajuda);
  if (state.incidente) lines.push(text.corretora.incidente(state.incidente));
  return lines;
}

/** The short label of a restricted level. */
export const regionLabel = (nivel: Nivel, text: Catalogue) => (nivel === 'bloqueado' ? text.regiao.bloqueado : text.regiao.soFechar);

/** The long explanation of a restricted level. */
export function regionLongText(nivel: Nivel, pais: string, lang: Lang, text: Catalogue): string {
  const place = placeName(pais, lang);
  return nivel === 'bloqueado' ? text.regiao.bloqueadoTexto(place) : text.regiao.soFecharTexto(place);
}
