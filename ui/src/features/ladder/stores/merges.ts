// The engine's `juntar` (merges and the version-2 button) and `plantada` (stale-order warning) slices, checked
// once per published value.
import { currentPage, useSlice } from '../../../bridge';

export type V2Button = 'nada' | 'botao' | 'liberando' | 'site';

export interface Juntar {
  paresLivres: number;
  juntando: boolean;
  /** The merge button shows. */
  botao: boolean;
  v2: V2Button;
}

export interface Plantada {
  plantadaVelha: boolean;
  /** Ids of the order rows past the threshold. */
  ordens: readonly string[];
}

type Raw = Record<string, unknown>;
const isObject = (v: unknown): v is Raw => typeof v === 'object' && v !== null && !Array.isArray(v);
const kV2: readonly V2Button[] = ['nada', 'botao', 'liberando', 'site'];

const kNoJuntar: Juntar = Object.freeze({ paresLivres: 0, juntando: false, botao: false, v2: 'nada' as const });
const kNoPlantada: Plantada = Object.freeze({ plantadaVelha: false, ordens: Object.freeze([]) as readonly string[] });

const checkedJuntar = new WeakMap<object, Juntar>();
const checkedPlantada = new WeakMap<object, Plantada>();

/** The `juntar` slice; anything not the agreed shape shows nothing. */
export function readJuntar(raw: unknown): Juntar {
  if (!isObject(raw)) return kNoJuntar;
  const known = checkedJuntar.get(raw);
  if (known) return known;
  const pares = typeof raw.paresLivres === 'number' && Number.isFinite(raw.paresLivres) && raw.paresLivres > 0 ? raw.paresLivres : 0;
  const out: Juntar = {
    paresLivres: pares,
    juntando: raw.juntando === true,
    botao: raw.botao === true,
    v2: kV2.includes(raw.v2 as V2Button) ? (raw.v2 as V2Button) : 'nada',
  };
  checkedJuntar.set(raw, out);
  return out;
}

/** The `plantada` slice; ids that are not texts are dropped. */
export function readPlantada(raw: unknown): Plantada {
  if (!isObject(raw)) return kNoPlantada;
  const known = checkedPlantada.get(raw);
  if (known) return known;
  const ordens = Array.isArray(raw.ordens) ? raw.ordens.filter((id): id is string => typeof id === 'string' && id !== '') : [];
  const out: Plantada = { plantadaVelha: raw.plantadaVelha === true && ordens.length > 0, ordens };
  checkedPlantada.set(raw, out);
  return out;
}

export const kJuntarSlice = 'juntar';
export const kPlantadaSlice = 'plantada';

export const useJuntar = () => useSlice<unknown, Juntar>(kJuntarSlice, readJuntar);
export const usePlantada = () => useSlice<unknown, Plantada>(kPlantadaSlice, readPlantada);
export const plantadaNow = (): Plantada => readPlantada(currentPage().bridge.slice<unknown>(kPlantadaSlice).getState().value);
