// The engine's status monitor as the pages read it: the slice "status" and the commands that start it, tell it of
// a window's focus and force a region check.
import { useEffect, useMemo } from 'react';
import { currentPage, invoke, useSlice } from '../../bridge';

export const kStatusSlice = 'status';

export type Estado = 'ok' | 'instavel' | 'fora' | 'desconhecido';
/** '' while the level is unknown. */
export type Nivel = '' | 'liberado' | 'soNoSite' | 'soFechar' | 'bloqueado';

export interface Corretora {
  estado: Estado;
  incidente: string;
  /** The `fora` comes from this run's own refused orders. */
  nosso: boolean;
}

export interface Regiao {
  nivel: Nivel;
  /** Upper-case country code, or ''. */
  pais: string;
  regiao: string;
}

export interface StatusView {
  corretora: Corretora;
  regiao: Regiao;
}

const kEstados: readonly Estado[] = ['ok', 'instavel', 'fora', 'desconhecido'];
const kNiveis: readonly Nivel[] = ['', 'liberado', 'soNoSite', 'soFechar', 'bloqueado'];
const text = (v: unknown) => (typeof v === 'string' ? v : '');
const field = (v: unknown, key: string): unknown => (v !== null && typeof v === 'object' ? (v as Record<string, unknown>)[key] : undefined);

/** The slice as the views read it: anything missing or of another kind reads as unknown. */
export function readStatus(slice: unknown): StatusView {
  const c = field(slice, 'corretora');
  const r = field(slice, 'regiao');
  const estado = field(c, 'estado');
  const nivel = field(r, 'nivel');
  return {
    corretora: {
      estado: kEstados.includes(estado as Estado) ? (estado as Estado) : 'desconhecido',
      incidente: text(field(c, 'incidente')),
      nosso: field(c, 'nosso') === true,
    },
    regiao: { nivel: kNiveis.includes(nivel as Nivel) ? (nivel as Nivel) : '', pais: text(field(r, 'pais')), regiao: text(field(r, 'regiao')) },
  };
}

export const isRestricted = (nivel: Nivel) => nivel === 'soFechar' || nivel === 'bloqueado';
export const isTrouble = (estado: Estado) => estado === 'fora' || estado === 'instavel';

const warn = (what: string) => (e: unknown) => console.warn(`[status] ${what}:`, e);

/** Forces a region check now (a click on the region indicator). */
export const checkRegion = () => invoke('status_regiao', {}).catch(warn('status_regiao'));

// The views of this page that read the status: the first one asks the engine for it and follows the window's focus.
const users = new WeakMap<object, number>();
const onFocus = () => void invoke('status_foco', {}).catch(warn('status_foco'));

/** The window's status (subscribed while mounted); the first view starts the monitor, and the window's focus rechecks it. */
export function useStatus(): StatusView {
  const bridge = currentPage().bridge;
  useEffect(() => {
    const count = users.get(bridge) ?? 0;
    users.set(bridge, count + 1);
    if (count === 0) {
      invoke('status_abrir', {}).catch(warn('status_abrir'));
      window.addEventListener('focus', onFocus);
    }
    return () => {
      const left = (users.get(bridge) ?? 1) - 1;
      users.set(bridge, left);
      if (left === 0) window.removeEventListener('focus', onFocus);
    };
  }, [bridge]);
  const slice = useSlice<unknown>(kStatusSlice);
  return useMemo(() => readStatus(slice), [slice]);
}
