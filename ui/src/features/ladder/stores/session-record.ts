// The ladder session record (`velkor_ladder_session`), shared by every ladder window.
import { PrefsStore, type PrefsWindow } from '../../../lib/prefs/prefs-store';

export interface LadderSession {
  ordersVisible: boolean;
  ordersHeight: number;
  graficoVisivel: boolean;
  graficoHeight: number;
  pinned: boolean;
  width: number;
  height: number;
}

export const kSessionKey = 'velkor_ladder_session';

export const kDefaultSession: Readonly<LadderSession> = Object.freeze({
  ordersVisible: true,
  ordersHeight: 150,
  graficoVisivel: false,
  graficoHeight: 140,
  pinned: false,
  width: 280,
  height: 820,
});

/** Integer ranges on read: a number is rounded, then kept only inside its range. */
export const kSessionRanges = {
  ordersHeight: [60, 900],
  graficoHeight: [70, 600],
  width: [150, 4000],
  height: [120, 4000],
} as const;

function inRange(value: unknown, [low, high]: readonly [number, number], fallback: number): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return fallback;
  const r = Math.round(value);
  return r >= low && r <= high ? r : fallback;
}

export function normaliseSession(raw: unknown): LadderSession {
  const r = typeof raw === 'object' && raw !== null && !Array.isArray(raw) ? (raw as Record<string, unknown>) : {};
  const d = kDefaultSession;
  return {
    ordersVisible: r.ordersVisible !== false,
    ordersHeight: inRange(r.ordersHeight, kSessionRanges.ordersHeight, d.ordersHeight),
    graficoVisivel: r.graficoVisivel === true,
    graficoHeight: inRange(r.graficoHeight, kSessionRanges.graficoHeight, d.graficoHeight),
    pinned: r.pinned === true,
    width: inRange(r.width, kSessionRanges.width, d.width),
    height: inRange(r.height, kSessionRanges.height, d.height),
  };
}

/** The record in `page` (every change reads, merges and writes the whole record). */
export const sessionPrefsFor = (page?: PrefsWindow) => PrefsStore<LadderSession>(kSessionKey, kDefaultSession, normaliseSession, page);

export const ladderSessionPrefs = sessionPrefsFor();
