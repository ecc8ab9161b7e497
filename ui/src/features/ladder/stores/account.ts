// The engine's `conta` and `ordens` slices as the ladder reads them: checked once per published value, so a
// selector answers the same object until the engine publishes a change.
import { currentPage, useSlice } from '../../../bridge';
import { toNumber, type FeeParams, type OpenOrder, type Position } from '../grid';

export type UserChannel = 'live' | 'connecting' | 'offline';

export interface MarketFee {
  r: number;
  e: number;
  to: boolean;
}

/** A fill of the matched list (newest last as published). */
export interface MyFill {
  /** Seconds since the epoch. */
  t: number;
  token: string;
  side: 'BUY' | 'SELL';
  size: number;
  price: number;
  back: boolean;
  odds: number;
  value: number;
  live: boolean;
}

export interface Conta {
  pronta: boolean;
  ws: UserChannel;
  carteira: string;
  endereco: string;
  position: Position | null;
  hasPosition: boolean;
  realized: number;
  realizedPnl: number;
  feeTotal: number;
  pnlConhecido: boolean;
  pnlApprox: boolean;
  ifWins: number;
  ifLoses: number;
  locked: boolean;
  showFees: boolean;
  fd: MarketFee | null;
  myFills: MyFill[];
  fillsSemLado: number;
  taxaCobertura: boolean;
}

/** One open order of the window's two tokens as the orders panel and the `mybets` column show it. */
export interface OrderRow {
  id: string;
  isOpp: boolean;
  isLay: boolean;
  side: 'BUY' | 'SELL';
  price: number;
  ladderPrice: number;
  odd: number;
  originalSize: number;
  sizeMatched: number;
  remaining: number;
  value: number;
  /** Seconds since the epoch; 0 when unknown. */
  createdAt: number;
  entradaNova: boolean;
}

export interface Ordens {
  lido: boolean;
  rows: OrderRow[];
}

type Raw = Record<string, unknown>;

const isObject = (v: unknown): v is Raw => typeof v === 'object' && v !== null && !Array.isArray(v);
const num = (v: unknown, fallback = 0): number => {
  const n = toNumber(v);
  return Number.isFinite(n) ? n : fallback;
};
const finite = (v: unknown): number | null => {
  const n = toNumber(v);
  return Number.isFinite(n) ? n : null;
};
const text = (v: unknown): string => (typeof v === 'string' ? v : '');
const kChannels: readonly UserChannel[] = ['live', 'connecting', 'offline'];
const side = (v: unknown): 'BUY' | 'SELL' | null => (v === 'BUY' || v === 'SELL' ? v : null);

function readPosition(raw: unknown): Position | null {
  if (!isObject(raw)) return null;
  const [size, avgPrice, oppSize, oppAvg] = [raw.size, raw.avgPrice, raw.oppSize, raw.oppAvg].map(finite);
  if (size === null || avgPrice === null || oppSize === null || oppAvg === null) return null;
  if (size < 0 || oppSize < 0) return null;
  return { size, avgPrice, oppSize, oppAvg };
}

function readFee(raw: unknown): MarketFee | null {
  if (!isObject(raw)) return null;
  const r = finite(raw.r);
  if (r === null || !(r > 0)) return null;
  return { r, e: finite(raw.e) ?? 1, to: raw.to !== false };
}

function readFill(raw: unknown): MyFill | null {
  if (!isObject(raw)) return null;
  const s = side(raw.side);
  const [t, size, price] = [raw.t, raw.size, raw.price].map(finite);
  if (!s || t === null || size === null || price === null || !(size > 0)) return null;
  return {
    t,
    token: text(raw.token),
    side: s,
    size,
    price,
    back: raw.back === true,
    odds: num(raw.odds),
    value: num(raw.value, size * price),
    live: raw.live === true,
  };
}

function readRow(raw: unknown): OrderRow | null {
  if (!isObject(raw) || typeof raw.id !== 'string' || raw.id === '') return null;
  const s = side(raw.side);
  const price = finite(raw.price);
  const ladderPrice = finite(raw.ladderPrice);
  const remaining = finite(raw.remaining);
  if (!s || price === null || ladderPrice === null || remaining === null) return null;
  if (!(price > 0 && price < 1) || !(ladderPrice > 0 && ladderPrice < 1) || !(remaining > 0)) return null;
  return {
    id: raw.id,
    isOpp: raw.isOpp === true,
    isLay: raw.isLay === true,
    side: s,
    price,
    ladderPrice,
    odd: num(raw.odd, 1 / ladderPrice),
    originalSize: num(raw.originalSize),
    sizeMatched: num(raw.sizeMatched),
    remaining,
    value: num(raw.value, remaining * price),
    createdAt: Math.max(0, num(raw.createdAt)),
    entradaNova: raw.entradaNova === true,
  };
}

const checkedConta = new WeakMap<object, Conta>();
const checkedOrdens = new WeakMap<object, Ordens>();

/** The `conta` slice, or undefined when it is missing or not the agreed shape; malformed fills are dropped. */
export function readConta(raw: unknown): Conta | undefined {
  if (!isObject(raw)) return undefined;
  const known = checkedConta.get(raw);
  if (known) return known;
  const fills = Array.isArray(raw.myFills) ? raw.myFills.map(readFill).filter((f): f is MyFill => f !== null) : [];
  const conta: Conta = {
    pronta: raw.pronta === true,
    ws: kChannels.includes(raw.ws as UserChannel) ? (raw.ws as UserChannel) : 'offline',
    carteira: text(raw.carteira) || 'sem-login',
    endereco: text(raw.endereco),
    position: readPosition(raw.position),
    hasPosition: raw.hasPosition === true,
    realized: num(raw.realized),
    realizedPnl: num(raw.realizedPnl),
    feeTotal: num(raw.feeTotal),
    pnlConhecido: raw.pnlConhecido === true,
    pnlApprox: raw.pnlApprox === true,
    ifWins: num(raw.ifWins),
    ifLoses: num(raw.ifLoses),
    locked: raw.locked === true,
    showFees: raw.showFees === true,
    fd: readFee(raw.fd),
    myFills: fills,
    fillsSemLado: num(raw.fillsSemLado),
    taxaCobertura: raw.taxaCobertura === true,
  };
  checkedConta.set(raw, conta);
  return conta;
}

const kNoOrders: Ordens = Object.freeze({ lido: false, rows: [] }) as Ordens;

/** The `ordens` slice; rows that are not the agreed shape are dropped. */
export function readOrdens(raw: unknown): Ordens {
  if (!isObject(raw)) return kNoOrders;
  const known = checkedOrdens.get(raw);
  if (known) return known;
  const rows = Array.isArray(raw.rows) ? raw.rows.map(readRow).filter((r): r is OrderRow => r !== null) : [];
  const ordens = { lido: raw.lido === true, rows };
  checkedOrdens.set(raw, ordens);
  return ordens;
}

/** The taker-fee parameters the views use: the market's descriptor while fees are shown, else none. */
export function shownFees(conta: Conta | undefined): FeeParams | null {
  return conta?.showFees && conta.fd ? { rate: conta.fd.r, exponent: conta.fd.e } : null;
}

/** Order rows as the grid places them (it groups them by its own rows). */
export function gridOrders(rows: readonly OrderRow[], tokenId: string, oppTokenId: string): OpenOrder[] {
  return rows.map((r) => ({
    id: r.id,
    tokenId: r.isOpp ? oppTokenId : tokenId,
    side: r.side,
    price: r.price,
    originalSize: r.originalSize,
    sizeMatched: r.originalSize - r.remaining,
  }));
}

export const kContaSlice = 'conta';
export const kOrdensSlice = 'ordens';

export const useConta = () => useSlice<unknown, Conta | undefined>(kContaSlice, readConta);
export const useOrdens = () => useSlice<unknown, Ordens>(kOrdensSlice, readOrdens);

/** The window's `conta` as last published (for actions and the diagnostics context, outside rendering). */
export const contaNow = (): Conta | undefined => readConta(currentPage().bridge.slice<unknown>(kContaSlice).getState().value);


/** The window's open orders as last published (for actions, outside rendering). */
export const ordensNow = (): Ordens => readOrdens(currentPage().bridge.slice<unknown>(kOrdensSlice).getState().value);
