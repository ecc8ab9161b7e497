// The window's toasts: at most one on screen, replaced by the next, closed after 2,500 ms or by its button.
import { create } from 'zustand';
import { toBridgeError } from '../../bridge/protocol';
import { renderNotice } from '../i18n';

export type ToastVariant = 'default' | 'destructive';

export interface ToastInput {
  title: string;
  description?: string;
  variant?: ToastVariant;
  action?: { label: string; run(): void };
}

export interface Toast extends Required<Pick<ToastInput, 'title' | 'variant'>>, Pick<ToastInput, 'description' | 'action'> {
  id: number;
  open: boolean;
}

export const kToastMs = 2500;
/** A closed toast stays (hidden) this long so it can fade, then it is forgotten. */
export const kForgetMs = 400;

export const useToasts = create<{ toasts: Toast[] }>(() => ({ toasts: [] }));

let nextId = 1;
const timers = new Map<number, ReturnType<typeof setTimeout>>();

function later(id: number, ms: number, run: () => void): void {
  clearTimeout(timers.get(id));
  timers.set(id, setTimeout(run, ms));
}

/** Shows a toast in place of the one on screen; returns its id. A toast needs a title. */
export function toast(input: ToastInput): number {
  if (typeof input?.title !== 'string' || input.title === '') throw new Error('toast: a toast needs a non-empty title');
  const id = nextId++;
  const shown: Toast = { id, title: input.title, description: input.description, variant: input.variant ?? 'default', action: input.action, open: true };
  for (const old of useToasts.getState().toasts) dismiss(old.id);
  useToasts.setState(({ toasts }) => ({ toasts: [...toasts, shown] }));
  later(id, kToastMs, () => dismiss(id));
  return id;
}

/** Closes a toast now; it is forgotten shortly after. */
export function dismiss(id: number): void {
  const current = useToasts.getState().toasts.find((t) => t.id === id);
  if (!current || !current.open) return;
  useToasts.setState(({ toasts }) => ({ toasts: toasts.map((t) => (t.id === id ? { ...t, open: false } : t)) }));
  later(id, kForgetMs, () => {
    timers.delete(id);
    useToasts.setState(({ toasts }) => ({ toasts: toasts.filter((t) => t.id !== id) }));
  });
}

/** The destructive toast of a failure the user must see: a catalogue title and the error's text. */
export function toastError(title: string, error: unknown): number {
  return toast({ title, description: renderNotice(toBridgeError(error)), variant: 'destructive' });
}

/** Forgets every toast and timer (tests, and a page that starts over). */
export function clearToasts(): void {
  for (const timer of timers.values()) clearTimeout(timer);
  timers.clear();
  useToasts.setState({ toasts: [] });
}
