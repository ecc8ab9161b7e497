// The connection panel's measurements, taken by the engine while the panel is shown (slice "conexao").
import { invoke } from '../../../bridge';
import type { Sample } from '../model/connection-levels';

export const kConnectionSlice = 'conexao';

export interface ConnectionFigures {
  amostras: Sample[];
  servidor: Sample | undefined;
  indireto: boolean;
}

const isSample = (v: unknown): v is Sample => v === null || (typeof v === 'number' && Number.isFinite(v) && v >= 0);

/** The slice as the panel reads it: anything of another kind reads as no figure yet. */
export function readConnection(slice: unknown): ConnectionFigures {
  const o = slice !== null && typeof slice === 'object' ? (slice as Record<string, unknown>) : {};
  const amostras = Array.isArray(o.amostras) ? o.amostras.filter(isSample) : [];
  const servidor = Array.isArray(o.servidor) && o.servidor.length > 0 && isSample(o.servidor[0]) ? o.servidor[0] : undefined;
  return { amostras, servidor, indireto: o.indireto === true };
}

export const connectionOpen = () => invoke('conexao_abrir', {});
export const connectionClose = () => invoke('conexao_fechar', {});
