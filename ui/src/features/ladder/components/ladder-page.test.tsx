import { act, fireEvent, screen } from '@testing-library/react';
import { Refusal } from '../../../test/fake-engine';
import { clearToasts } from '../../../lib/toast';
import { resetLadderWindow } from '../stores/ladder-window-store';
import { kAddress, renderLadder } from './ladder-test-kit';

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  resetLadderWindow();
  clearToasts();
});
afterEach(() => {
  vi.useRealTimers();
  window.history.replaceState(null, '', '/');
});

describe('the ladder window', () => {
  it('sets its title, registers its label, opens the book 300 ms after start and closes it on unload', async () => {
    const { engine, win } = await renderLadder(kAddress);
    const title = 'Flamengo x Palmeiras — Total de Gols 2.5 · Mais';
    expect(document.title).toBe(title);
    expect(screen.getByText('FT Mais 2.5')).toBeTruthy();
    const names = () => win.callsMade().map((c) => c.cmd);
    expect(win.callsMade().slice(0, 2)).toEqual([
      { cmd: 'window_set_title', args: { title } },
      { cmd: 'register_ladder_window', args: { token: '123' } },
    ]);
    await act(async () => {
      vi.advanceTimersByTime(299);
      await engine.flush();
    });
    expect(names()).not.toContain('ladder_book_abrir');
    await act(async () => {
      vi.advanceTimersByTime(1);
      await engine.flush();
    });
    expect(win.callsMade().filter((c) => c.cmd === 'ladder_book_abrir')).toEqual([{ cmd: 'ladder_book_abrir', args: { token: '123', opp: '456', cond: '0xabc' } }]);
    expect(names()).not.toContain('ladder_book_fechar');
    await act(async () => {
      window.dispatchEvent(new Event('pagehide'));
      await engine.flush();
    });
    expect(names().filter((n) => n === 'ladder_book_fechar')).toHaveLength(1);
  });

  it('without popup shows the token strip and asks for a token before connecting', async () => {
    const { engine, win } = await renderLadder('/ladder');
    expect(win.callsMade()).toEqual([]);
    expect(document.title).toBe('Velkor — Ladder');
    act(() => screen.getByRole('button', { name: 'Conectar' }).click());
    expect(screen.getByRole('status').textContent).toBe('Insira um Token ID válido.');
    fireEvent.change(screen.getByLabelText('Token ID'), { target: { value: ' 77 ' } });
    act(() => screen.getByRole('button', { name: 'Conectar' }).click());
    await act(() => engine.flush());
    expect(win.callsMade().slice(-1)[0]).toEqual({ cmd: 'ladder_book_abrir', args: { token: '77' } });
    act(() => screen.getByRole('button', { name: 'Parar' }).click());
    await act(() => engine.flush());
    expect(win.callsMade().slice(-1)[0]).toEqual({ cmd: 'ladder_book_fechar', args: {} });
  });

  it('selects stakes with digits, not while typing in the stake box, and runs the first action of a shared key', async () => {
    const layout = JSON.stringify({ stakes: [10, 50, 100, 200, 500] });
    const shortcuts = JSON.stringify({ keys: { cancelBack: 'X', invertOdds: 'X' } });
    const refusal = new Refusal({ key: 'ladder.avisos.envioIndisponivel', text: 'Envio de ordens ainda não disponível nesta versão.' });
    const { engine, win } = await renderLadder(kAddress, { velkor_ladder_layout: layout, velkor_ladder_shortcuts: shortcuts }, {
      ladder_cancel_back: () => {
        throw refusal;
      },
    });
    const pressed = () => [...document.querySelectorAll<HTMLButtonElement>('[data-stake]')].filter((b) => b.getAttribute('aria-pressed') === 'true').map((b) => b.dataset.stake);
    expect(pressed()).toEqual(['10']);
    fireEvent.keyDown(window, { key: '4' });
    expect(pressed()).toEqual(['200']);
    fireEvent.keyDown(window, { key: '6' });
    expect(pressed()).toEqual(['200']);

    const box = screen.getByLabelText('Valor de ordem') as HTMLInputElement;
    fireEvent.keyDown(box, { key: '5' });
    fireEvent.change(box, { target: { value: '5' } });
    expect(pressed()).toEqual([]);
    expect(box.value).toBe('5');

    fireEvent.keyDown(window, { key: 'x' });
    await act(() => engine.flush());
    expect(win.callsMade().filter((c) => c.cmd.startsWith('ladder_cancel'))).toEqual([{ cmd: 'ladder_cancel_back', args: {} }]);
    expect(engine.store.get('velkor_ladder_layout')).toBe(layout);
    expect(screen.getByRole('status').textContent).toBe('Erro Envio de ordens ainda não disponível nesta versão.');
  });
});
