import { act } from '@testing-library/react';
import { kAddress, renderLadder, useLadderTestHooks } from './ladder-test-kit';

useLadderTestHooks();

const status = (estado: string, incidente = '', nosso = false, nivel = '', pais = '') => ({
  corretora: { estado, incidente, nosso },
  regiao: { nivel, pais, regiao: '' },
});
// A book whose badge is "Sem book" while the exchange is fine.
const connecting = { bookStatus: 'connecting', bestBid: '0.4', bestAsk: '0.6' };

const strip = () => document.querySelector<HTMLElement>('[data-part="status-strip"]')!;
const banner = () => document.querySelector<HTMLElement>('[data-status="banner"]');

describe('the ladder window shows the exchange and region status', () => {
  it('shows the book badge while the exchange is fine, and no banner', async () => {
    await renderLadder(kAddress, {}, {}, { book: connecting, status: status('ok', '', false, 'liberado', 'BR') });
    expect(strip().querySelector('[data-badge="semBook"]')).toBeTruthy();
    expect(strip().querySelector('[data-status]')).toBeNull();
    expect(banner()).toBeNull();
  });

  it.each([
    ['fora', 'POLYMARKET FORA DO AR', 'rgb(138, 28, 28)'],
    ['instavel', 'POLYMARKET INSTÁVEL', 'rgb(122, 90, 18)'],
  ])('%s: the exchange badge stands for the book badge, and a banner says why', async (estado, headline, colour) => {
    const { win, engine } = await renderLadder(kAddress, {}, {}, { book: connecting, status: status(estado, 'Matching halted', true) });
    expect(strip().querySelector('[data-badge]')).toBeNull();
    expect(strip().querySelector('[data-status="exchange"]')!.textContent).toBe(headline);
    expect(banner()!.style.background).toBe(colour);
    expect([...banner()!.children].map((c) => c.textContent)).toEqual([
      headline,
      'A corretora recusou uma ordem agora. Ela pode estar indisponível — os dados na tela podem ficar inconsistentes. Não é o aplicativo.',
      'Incidente relatado pela Polymarket: Matching halted',
    ]);
    win.setSlice('status', status('ok'));
    await act(() => engine.flush());
    expect(banner()).toBeNull();
    expect(strip().querySelector('[data-badge="semBook"]')).toBeTruthy();
  });

  it('shows the compact region badge only while restricted, and never opens the dialog by itself', async () => {
    const { win, engine } = await renderLadder(kAddress, {}, {}, { status: status('ok', '', false, 'bloqueado', 'IR') });
    const chip = strip().querySelector<HTMLElement>('[data-status="region"]')!;
    expect(chip.textContent).toBe('IR · Bloqueado');
    expect(chip.classList.contains('status-region-compact')).toBe(true);
    expect(document.querySelector('[data-dialog="region"]')).toBeNull();
    win.setSlice('status', status('ok', '', false, 'soNoSite', 'JP'));
    await act(() => engine.flush());
    expect(strip().querySelector('[data-status="region"]')).toBeNull();
  });
});
