// The engine commands and events a ladder window uses (names in one place).
import { invoke, on } from '../../../bridge';
import type { ValueMode } from '../../../lib/ladder-settings';

export const kCommands = {
  register: 'register_ladder_window',
  open: 'open_ladder_window',
  switchTo: 'switch_ladder_window',
  centerAll: 'ladder_center_all',
  bookAbrir: 'ladder_book_abrir',
  bookFechar: 'ladder_book_fechar',
  trade: 'ladder_handle_trade',
  cancelAt: 'ladder_cancel_orders_at',
  cancelOrder: 'ladder_cancel_order',
  cancelAll: 'ladder_cancel_all',
  cancelBack: 'ladder_cancel_back',
  cancelLay: 'ladder_cancel_lay',
  closeAtPrice: 'ladder_close_at_price',
  closeMarket: 'ladder_close_market',
  mergePairs: 'ladder_merge_pairs',
  v2Check: 'ladder_v2_check',
  v2Approve: 'ladder_v2_approve',
  reconhecerPlantada: 'ladder_reconhecer_plantada',
  setTitle: 'window_set_title',
  setSize: 'window_set_size',
  setMinSize: 'window_set_min_size',
  alwaysOnTop: 'window_set_always_on_top',
  minimize: 'window_minimize',
  close: 'window_close',
  startDrag: 'window_start_drag',
  startResize: 'window_start_resize',
  catalogoEvento: 'catalogo_evento',
  catalogoLinha: 'catalogo_linha',
} as const;

export const kCenterAllEvent = 'ladder:centerAll';
export const kBookNoticeEvent = 'book:aviso';
/** A new fill of this window's market: `{tipo: "compra" | "venda"}`. */
export const kFillSoundEvent = 'conta:som';
/** A notice about the window's account (`{key, args, text}`). */
export const kAccountNoticeEvent = 'conta:aviso';

/** A ladder target as the engine's window commands take it. */
export interface LadderTarget {
  tokenId: string;
  title?: string;
  oppTokenId?: string;
  oppLabel?: string;
  conditionId?: string;
  eventId?: string;
}

const present = (target: LadderTarget) =>
  Object.fromEntries(Object.entries(target).filter(([, v]) => typeof v === 'string' && v !== '')) as Record<string, string>;

export const registerWindow = (token: string) => invoke(kCommands.register, { token });

export const openLadderWindow = (target: LadderTarget, at?: { x: number; y: number }) =>
  invoke<{ label: string; opened: boolean } | null>(kCommands.open, { tokenId: target.tokenId, ...present(target), ...(at ?? {}) });

/** Re-registers this window for the target and answers its address, which the page then loads in place. */
export const switchLadderWindow = (target: LadderTarget) => invoke<string>(kCommands.switchTo, { tokenId: target.tokenId, ...present(target) });

/** The game of an event (`{mainTitle, gameKey, itens}`, read by the caller); rejects when it cannot be loaded. */
export const catalogoEvento = (eventId: string) => invoke<unknown>(kCommands.catalogoEvento, { eventId });

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** A target as the engine answers it, or null when it has no token. */
export function readTarget(raw: unknown): LadderTarget | null {
  if (!isRecord(raw) || typeof raw.tokenId !== 'string' || raw.tokenId === '') return null;
  const out: LadderTarget = { tokenId: raw.tokenId };
  for (const key of ['title', 'oppTokenId', 'oppLabel', 'conditionId', 'eventId'] as const) if (typeof raw[key] === 'string') out[key] = raw[key];
  return out;
}

/** The next line up (+1) or down (-1) of the token's market family in the event; null when there is none. */
export const catalogoLinha = (eventId: string, tokenId: string, passo: 1 | -1) =>
  invoke<unknown>(kCommands.catalogoLinha, { eventId, tokenId, passo }).then((r) => readTarget(isRecord(r) ? r.alvo : null));

export const bookAbrir = (token: string, opp?: string, cond?: string) =>
  invoke(kCommands.bookAbrir, { token, ...(opp ? { opp } : {}), ...(cond ? { cond } : {}) });

export const bookFechar = () => invoke(kCommands.bookFechar, {});

export const sendCenterAll = () => invoke(kCommands.centerAll, {});

export const onCenterAll = (handler: (signal: { id: number }) => void) => on(kCenterAllEvent, (p) => handler(p as { id: number }));

export interface TradeIntent {
  side: 'back' | 'lay';
  /** The row price as canonical decimal text. */
  price: string;
  stake: number;
  valueMode: ValueMode;
}

export const sendTrade = (intent: TradeIntent) => invoke(kCommands.trade, { ...intent });
export const cancelOrdersAt = (price: string) => invoke(kCommands.cancelAt, { price });
export const cancelOrder = (orderId: string) => invoke(kCommands.cancelOrder, { orderId });
export const cancelSide = (which: 'cancelAll' | 'cancelBack' | 'cancelLay') => invoke(kCommands[which], {});
export const closeAtPrice = (price: string) => invoke(kCommands.closeAtPrice, { price });
export const closeMarket = () => invoke(kCommands.closeMarket, {});
/** Merges up to `maxPairs` free pairs; the outcome comes as notices, the answer when the batch ended. */
export const mergePairs = (maxPairs: number) => invoke(kCommands.mergePairs, { maxPairs });
export const approveV2 = () => invoke(kCommands.v2Approve, {});
/** A mouse press while the stale-order warning is on. */
export const reconhecerPlantada = () => invoke(kCommands.reconhecerPlantada, {});

export const windowOps = {
  setTitle: (title: string) => invoke(kCommands.setTitle, { title }),
  setSize: (width: number, height: number) => invoke(kCommands.setSize, { width, height }),
  setMinSize: (width: number, height: number) => invoke(kCommands.setMinSize, { width, height }),
  alwaysOnTop: (on: boolean) => invoke(kCommands.alwaysOnTop, { on }),
  minimize: () => invoke(kCommands.minimize, {}),
  close: () => invoke(kCommands.close, {}),
  startDrag: () => invoke(kCommands.startDrag, {}),
  startResize: (edges: string) => invoke(kCommands.startResize, { edges }),
};

/** Appends an event to this window's diagnostic ring. */
export const diagRecord = (tag: string, data?: unknown) => invoke('diag_record', data === undefined ? { tag } : { tag, data });
