// The engine's catalogue as the markets page sees it: the "catalogo" and "odds" slices and their commands.
import { invoke } from '../../../bridge';

export const kCatalogueSlice = 'catalogo';
export const kOddsSlice = 'odds';

export interface Selection {
  label: string;
  clobId: string;
  /** Probability 0..1 as the catalogue gives it (text or number); anything else is unavailable. */
  price: string | number;
  oppClobId?: string;
  oppLabel?: string;
  conditionId?: string;
}

export interface Market {
  key: string;
  grupo: string;
  nome: string;
  tipoId?: string;
  dinheiro?: { volume?: number; liquidez?: number };
  selecoes: Selection[];
}

export interface TimeBadge {
  badge: string;
  live: boolean;
  tom: string;
  n: number;
  hora: number;
  minuto: number;
  diaSemana: number;
  quando: string;
}

export interface CatEvent {
  id: string;
  slug?: string;
  titulo: string;
  busca: string;
  tags: string[];
  liga?: { code: string; name: string; image?: string };
  emoji: string;
  esporte: string;
  inicioMs?: number;
  inicioData?: number;
  volume?: number;
  dinheiro?: { volume?: number; liquidez?: number };
  mercados: Market[];
  resumo?: { mercados: number };
  jogo: string;
  principal: boolean;
  tempo?: TimeBadge;
  filtros: string[];
  rankEsportes: number;
  resumoEstado?: string;
  remoto?: boolean;
}

export interface CatalogueSlice {
  carregando?: boolean;
  maisChegando?: boolean;
  /** The last load brought nothing: the list shown is the one before. */
  falhou?: boolean;
  agora?: number;
  ordem?: string[];
  eventos?: Record<string, CatEvent | null>;
}

/** Token id → last price as decimal text. */
export type OddsSlice = Record<string, string>;

export const catalogueOpen = () => invoke('catalogo_abrir', {});
export const catalogueRefresh = () => invoke<{ iniciou: boolean }>('catalogo_atualizar', {});
export const catalogueSearch = (texto: string) => invoke<{ ids: string[] }>('catalogo_buscar', { texto });
export const catalogueComplete = (ids: string[]) => invoke('catalogo_completar', { ids: ids.slice(0, 500) });
export const catalogueOdds = (tokens: string[]) => invoke('catalogo_odds', { tokens: tokens.slice(0, 2000) });
