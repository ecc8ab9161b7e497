// The window's updater: the check memory (last check, download started), the update found, and the download's
// progress summed from the engine's Started/Progress/Finished events. One per window, as long as the page runs.
import type { BridgeError } from '../../../bridge';
import { kDownloadEvent, realBridge, type DownloadEvent, type UpdateBridge, type UpdateFound } from '../api/update-api';

/** 360 minutes between checks. */
export const kCheckEveryMs = 21_600_000;
export const kNoPending: BridgeError = { key: 'atualizacao.nenhumaPendente', text: 'Nenhuma atualização pendente.' };

export interface Progress {
  baixado: number;
  /** 0 while unknown. */
  total: number;
}

export interface Updater {
  /** The update found, or null; asks the engine only when forced or when the last check is 360 min old and no download has started. */
  checkForUpdate(force?: boolean): Promise<UpdateFound | null>;
  /** Downloads and verifies the pending update, telling `progress` after every event; rejects with the error. */
  downloadUpdate(progress: (p: Progress) => void): Promise<void>;
  /** Ends the download in progress (its call then rejects); checks may run again. */
  cancelDownload(): Promise<void>;
  installAndRelaunch(): Promise<void>;
  /** Open windows whose label starts with "ladder-" (0 on failure). */
  countLadderWindows(): Promise<number>;
}

const isEvent = (p: unknown): p is DownloadEvent => typeof p === 'object' && p !== null && typeof (p as DownloadEvent).event === 'string';
const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0);

export function createUpdater(bridge: UpdateBridge = realBridge, now: () => number = Date.now): Updater {
  let lastCheck: number | null = null;
  let downloadStarted = false;
  let found: UpdateFound | null = null;

  return {
    async checkForUpdate(force = false) {
      if (downloadStarted || (!force && lastCheck !== null && now() - lastCheck < kCheckEveryMs)) return found;
      try {
        const answer = await bridge.invoke<UpdateFound | null>('update_check', {});
        lastCheck = now();
        found = answer && typeof answer.version === 'string' ? { version: answer.version, notes: answer.notes ?? '', date: answer.date ?? '' } : null;
        return found;
      } catch (e) {
        console.warn('[updater] checagem falhou (ignorado):', e);
        return null;
      }
    },

    async downloadUpdate(progress) {
      if (!found) throw kNoPending;
      downloadStarted = true;
      const p: Progress = { baixado: 0, total: 0 };
      const off = bridge.on(kDownloadEvent, (payload) => {
        if (!isEvent(payload)) return;
        if (payload.event === 'Started') {
          p.total = count(payload.contentLength);
          p.baixado = 0;
        } else if (payload.event === 'Progress') p.baixado += count(payload.chunkLength);
        else if (payload.event === 'Finished' && p.total === 0) p.total = p.baixado;
        progress({ ...p });
      });
      try {
        await bridge.invoke('update_download', {});
      } finally {
        off();
      }
    },

    async cancelDownload() {
      downloadStarted = false;
      await bridge.invoke('update_cancel', {});
    },

    async installAndRelaunch() {
      if (!found) throw kNoPending;
      await bridge.invoke('update_install', {});
    },

    async countLadderWindows() {
      try {
        const labels = await bridge.invoke<unknown>('window_list', {});
        return Array.isArray(labels) ? labels.filter((l) => typeof l === 'string' && l.startsWith('ladder-')).length : 0;
      } catch {
        return 0;
      }
    },
  };
}

/** "12.3": bytes in megabytes (1,048,576 bytes) with one decimal. */
export const megabytes = (bytes: number) => (bytes / 1_048_576).toFixed(1);
