import { act, render, screen } from '@testing-library/react';
import { FakeEngine } from '../../test/fake-engine';
import { clearToasts, kToastMs, toast, toastError, useToasts } from './toast-store';
import { ToastHost } from './toast-host';

const shown = () => useToasts.getState().toasts.filter((t) => t.open);

describe('toasts', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    new FakeEngine().install();
  });
  afterEach(() => {
    act(() => clearToasts());
    vi.useRealTimers();
  });

  it('keeps only the newest of two toasts raised in quick succession on screen', () => {
    render(<ToastHost />);
    act(() => {
      toast({ title: 'Primeiro' });
      toast({ title: 'Segundo', description: 'detalhe' });
    });
    expect(shown().map((t) => t.title)).toEqual(['Segundo']);
    expect(screen.queryByText('Primeiro')).toBeNull();
    expect(screen.getByText('Segundo')).toBeTruthy();
    expect(screen.getByText('detalhe')).toBeTruthy();
  });

  it('closes a toast by itself after 2,500 ms and forgets it later', () => {
    toast({ title: 'Oi' });
    act(() => void vi.advanceTimersByTime(kToastMs - 1));
    expect(shown()).toHaveLength(1);
    act(() => void vi.advanceTimersByTime(1));
    expect(shown()).toHaveLength(0);
    act(() => void vi.advanceTimersByTime(1000));
    expect(useToasts.getState().toasts).toEqual([]);
  });

  it('closes a toast by its close button', () => {
    render(<ToastHost />);
    act(() => void toast({ title: 'Fechável' }));
    act(() => screen.getByRole('button', { name: 'Fechar' }).click());
    expect(shown()).toHaveLength(0);
  });

  it('does not let a replaced toast close its successor early', () => {
    toast({ title: 'A' });
    act(() => void vi.advanceTimersByTime(2000));
    toast({ title: 'B' });
    act(() => void vi.advanceTimersByTime(1000));
    expect(shown().map((t) => t.title)).toEqual(['B']);
  });

  it.each([
    ['a catalogue key', { key: 'assinatura.derivePrimeiro', text: 'literal' }, 'Derive as credenciais L2 primeiro'],
    ['the exchange words', { text: 'not enough balance' }, 'not enough balance'],
    ['a thrown Error', new Error('boom'), 'boom'],
  ])('shows a failure as a destructive toast with the error text of %s', (_name, error, description) => {
    render(<ToastHost />);
    act(() => void toastError('Erro ao cancelar', error));
    const alert = screen.getByRole('alert');
    expect(alert.dataset.variant).toBe('destructive');
    expect(alert.textContent).toContain('Erro ao cancelar');
    expect(alert.textContent).toContain(description);
  });

  it('refuses a toast without a title and changes nothing', () => {
    toast({ title: 'fica' });
    expect(() => toast({ title: '' })).toThrow(/non-empty title/);
    expect(shown().map((t) => t.title)).toEqual(['fica']);
  });
});
