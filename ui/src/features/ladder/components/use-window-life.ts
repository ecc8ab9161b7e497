// The ladder window's life: title, registration, the book's start 300 ms in and its end, size and pin.
import { useEffect, useRef } from 'react';
import { on } from '../../../bridge';
import { renderNotice, t, type Notice } from '../../../lib/i18n';
import { toast, toastError } from '../../../lib/toast';
import { bookAbrir, bookFechar, kBookNoticeEvent, onCenterAll, registerWindow, windowOps } from '../api/ladder-api';
import type { LadderAddress } from '../stores/ladder-address';
import { ladderSessionPrefs } from '../stores/session-record';

export const kBookStartMs = 300;
export const kResizeSaveMs = 400;

const warn = (what: string) => (e: unknown) => console.warn(`[ladder] ${what}:`, e);

/**
 * Sets the title on the document (and on a popup's window); for a popup with a token, registers the window's label for it,
 * opens the book 300 ms after start (token, opposite token, condition) and closes it when the window goes.
 */
export function useWindowStart(address: LadderAddress, defaultTitle: string): void {
  const { token, popup, title, opp, cond } = address;
  useEffect(() => {
    const shown = title || defaultTitle;
    document.title = shown;
    // A window that is not a ladder popup (a tab, the main window) shows the document's title.
    if (popup) void windowOps.setTitle(shown).catch(warn('título'));
  }, [title, defaultTitle, popup]);
  useEffect(() => {
    if (!popup || token === '') return;
    void registerWindow(token).catch(warn('registro da janela'));
    let opened = false;
    let closed = false;
    const timer = setTimeout(() => {
      opened = true;
      void bookAbrir(token, opp, cond).catch((e) => toastError(t().ladder.avisos.erro, e));
    }, kBookStartMs);
    const close = () => {
      clearTimeout(timer);
      if (!opened || closed) return;
      closed = true;
      void bookFechar().catch(warn('fechar o book'));
    };
    window.addEventListener('pagehide', close);
    window.addEventListener('beforeunload', close);
    return () => {
      window.removeEventListener('pagehide', close);
      window.removeEventListener('beforeunload', close);
      close();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [token, popup, opp, cond]);
}

/** The store's notices (`book:aviso`) become this window's notices. */
export function useBookNotices(): void {
  useEffect(
    () =>
      on(kBookNoticeEvent, (payload) => {
        const p = payload as { titulo?: Notice; texto?: Notice; variante?: string };
        if (!p?.titulo) return;
        toast({
          title: renderNotice(p.titulo) || t().book.avisoDoMercado,
          description: p.texto ? renderNotice(p.texto) : undefined,
          variant: p.variante === 'destructive' ? 'destructive' : 'default',
        });
      }),
    [],
  );
}

/** Runs `centre` once per `centerAll` signal id (the sender hears its own signal too). */
export function useCenterAllSignal(centre: () => void): void {
  const latest = useRef(centre);
  latest.current = centre;
  useEffect(() => {
    const seen = new Set<number>();
    return onCenterAll(({ id }) => {
      if (seen.has(id)) return;
      seen.add(id);
      latest.current();
    });
  }, []);
}

/** Popup windows: always-on-top from the session record at start, and the size saved 400 ms after resizing stops. */
export function usePopupWindow(popup: boolean): void {
  useEffect(() => {
    if (!popup) return;
    if (ladderSessionPrefs.read().pinned) void windowOps.alwaysOnTop(true).catch(warn('fixar'));
    let timer: ReturnType<typeof setTimeout> | undefined;
    const onResize = () => {
      clearTimeout(timer);
      timer = setTimeout(() => {
        if (window.innerHeight >= 120) ladderSessionPrefs.save({ ...ladderSessionPrefs.read(), width: window.innerWidth, height: window.innerHeight });
      }, kResizeSaveMs);
    };
    window.addEventListener('resize', onResize);
    return () => {
      clearTimeout(timer);
      window.removeEventListener('resize', onResize);
    };
  }, [popup]);
}
