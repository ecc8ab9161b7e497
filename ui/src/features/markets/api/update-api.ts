// The native updater as the markets page's title bar asks it: check, download with progress, install and relaunch.
import { invoke, on } from '../../../bridge';

/** A release newer than the running version. */
export interface UpdateFound {
  version: string;
  /** Trimmed; empty when none. */
  notes: string;
  date: string;
}

export const kDownloadEvent = 'update:download';

export type DownloadEvent =
  | { event: 'Started'; contentLength: number | null }
  | { event: 'Progress'; chunkLength: number }
  | { event: 'Finished' };

export interface UpdateBridge {
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  on(name: string, handler: (payload: unknown) => void): () => void;
}

export const realBridge: UpdateBridge = { invoke, on };
