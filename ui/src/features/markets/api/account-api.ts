// The engine's account of the markets page: who is connected, the balance, open orders and positions.
import { invoke } from '../../../bridge';

export const kAccountSlice = 'contaNavegador';

export interface PanelOrder {
  id: string;
  tokenId: string;
  lado: 'BUY' | 'SELL';
  /** Probability 0..1. */
  preco: number;
  combinado: number;
  original: number;
  mercado: string;
}

export interface PanelPosition {
  tokenId: string;
  conditionId: string;
  eventId: string;
  oppTokenId: string;
  oppOutcome: string;
  title: string;
  outcome: string;
  size: number;
  avgPrice: number;
  curPrice: number;
  invested: number;
  value: number;
  pnl: number;
  pctPnl: number;
  redeemable: boolean;
}

export interface PanelPositions {
  active: PanelPosition[];
  settled: PanelPosition[];
  redeemableCount: number;
  totals: { count: number; invested: number; value: number; pnl: number; pctPnl: number };
}

/** Members whose value is null are absent (the slice arrives as merge patches). */
export interface AccountSlice {
  conectado?: boolean;
  funder?: string;
  carteira?: string;
  saldo?: number;
  ordens?: PanelOrder[];
  ordensCarregando?: boolean;
  posicoes?: PanelPositions;
  posicoesCarregando?: boolean;
}

export const accountOpen = () => invoke('conta_navegador_abrir', {});
export const accountOrders = () => invoke('conta_navegador_ordens', {});
export const accountPositions = () => invoke('conta_navegador_posicoes', {});
export const accountCancel = (orderId: string) => invoke('conta_navegador_cancelar', { orderId });
