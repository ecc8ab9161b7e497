// The ladder window's life: title, registration, the book's start 300 ms in and its end, size and pin, account events.
import { useEffect, useRef } from 'react';
import { on } from '../../../bridge';
import { renderNotice, t, type Notice } from '../../../lib/i18n';
import { toast, toastError } from '../../../lib/toast';
import { bookAbrir, bookFechar, kAccountNoticeEvent, kBookNoticeEvent, kFillSoundEvent, onCenterAll, registerWindow, windowOps } from '../api/ladder-api';
import { playAlertSound } from '../../../lib/ladder-settings';
import { playFillSound } from '../stores/confirm-sound';
import type { LadderAddress } from '../stores/ladder-address';
import { useLadderWindow } from '../stores/ladder-window-store';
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

/**
 * The window's pin from the session record at start (a popup is set always-on-top then); popup windows save their
 * size 400 ms after resizing stops.
 */
export function usePopupWindow(popup: boolean): void {
  useEffect(() => {
    const pinned = ladderSessionPrefs.read().pinned;
    useLadderWindow.setState({ pinned });
    if (!popup) return;
    if (pinned) void windowOps.alwaysOnTop(true).catch(warn('fixar'));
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

/** The account's events: a fill's tone while `sound` is on, and a failed open-orders refresh as a notice. */
export function useAccountEvents(sound: boolean): void {
  const soundOn = useRef(sound);
  soundOn.current = sound;
  useEffect(() => {
    const offSound = on(kFillSoundEvent, (payload) => {
      const tipo = (payload as { tipo?: unknown } | null)?.tipo;
      if (soundOn.current && (tipo === 'compra' || tipo === 'venda')) playFillSound(tipo);
      if (soundOn.current && tipo === 'plantada') playAlertSound();
    });
    const offNotice = on(kAccountNoticeEvent, (payload) => {
      const notice = payload as (Notice & { detalhe?: unknown; variante?: unknown }) | null;
      if (typeof notice !== 'object' || notice === null) return;
      const title = renderNotice(notice);
      const detail = typeof notice.detalhe === 'object' && notice.detalhe !== null ? renderNotice(notice.detalhe as Notice) : '';
      if (title) toast({ title, description: detail || undefined, variant: notice.variante === 'default' ? 'default' : 'destructive' });
    });
    return () => {
      offSound();
      offNotice();
    };
  }, []);
}
