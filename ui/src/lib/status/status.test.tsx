import * as Tooltip from '@radix-ui/react-tooltip';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { statusCommands } from '../../test/fake-commands';
import { FakeEngine } from '../../test/fake-engine';
import { ExchangeIndicator, placeName, readStatus, RegionIndicator, resetRegionDialogRun } from '.';

const corretora = (estado: string, incidente = '', nosso = false) => ({ estado, incidente, nosso });
const regiao = (nivel: string, pais = 'BR', r = 'SP') => ({ nivel, pais, regiao: r });
const slice = (c = corretora('ok'), r = regiao('liberado')) => ({ corretora: c, regiao: r });

async function renderStatus(value: unknown, ui = <ExchangeIndicator />, store: Record<string, string> = {}) {
  const engine = new FakeEngine({ store, commands: statusCommands() });
  const win = engine.install('/markets');
  win.slices.status = value;
  const view = render(<Tooltip.Provider>{ui}</Tooltip.Provider>);
  await act(() => engine.flush());
  return { engine, win, view };
}

const exchange = () => document.querySelector<HTMLElement>('[data-status="exchange"]')!;
const regionChip = () => document.querySelector<HTMLElement>('[data-status="region"]');
const dialog = () => document.querySelector<HTMLElement>('[data-dialog="region"]');

afterEach(() => resetRegionDialogRun());

describe('the status slice as the pages read it', () => {
  it.each([
    ['nothing yet', null, 'desconhecido//false :/'],
    ['a whole slice', slice(corretora('fora', 'API down', true), regiao('soFechar', 'BR', 'SP')), 'fora/API down/true soFechar:BR/SP'],
    ['an unknown state', slice(corretora('DOWN'), regiao('bloqueada')), 'desconhecido//false :BR/SP'],
    ['members of the wrong kind', { corretora: { estado: 3, incidente: ['x'], nosso: 'true' }, regiao: 'BR' }, 'desconhecido//false :/'],
    ['not an object', 'ok', 'desconhecido//false :/'],
  ])('%s', (_name, value, expected) => {
    const { corretora: c, regiao: r } = readStatus(value);
    expect(`${c.estado}/${c.incidente}/${c.nosso} ${r.nivel}:${r.pais}/${r.regiao}`).toBe(expected);
  });

  it.each([
    ['BR', 'pt', 'Brasil (BR)'],
    ['BR', 'en', 'Brazil (BR)'],
    ['UA', 'pt', 'Ucrânia (UA)'],
    ['', 'pt', '?'],
    ['B-1', 'pt', 'B-1'],
  ] as const)('the place of %j in %s is %s', (pais, lang, expected) => {
    expect(placeName(pais, lang)).toBe(expected);
  });
});

describe('the exchange indicator', () => {
  it.each([
    ['ok', corretora('ok'), 'Polymarket', false, ['Polymarket operando normalmente']],
    ['unknown', corretora('desconhecido'), 'Polymarket', false, ['Estado da Polymarket desconhecido']],
    [
      'unstable with an incident',
      corretora('instavel', 'Slow fills'),
      'POLYMARKET INSTÁVEL',
      true,
      [
        'POLYMARKET INSTÁVEL',
        'A corretora está com problemas. Ordens podem ser recusadas e os dados na tela podem ficar inconsistentes. Não é o aplicativo.',
        'Incidente relatado pela Polymarket: Slow fills',
      ],
    ],
    [
      'down from our own refusals',
      corretora('fora', '', true),
      'POLYMARKET FORA DO AR',
      true,
      ['POLYMARKET FORA DO AR', 'A corretora recusou uma ordem agora. Ela pode estar indisponível — os dados na tela podem ficar inconsistentes. Não é o aplicativo.'],
    ],
  ])('%s', async (_name, c, label, alert, lines) => {
    await renderStatus(slice(c));
    expect(exchange().textContent).toBe(label);
    expect(exchange().classList.contains('status-chip-alert')).toBe(alert);
    expect(exchange().getAttribute('aria-label')).toBe(lines.join(' '));
    act(() => void exchange().focus());
    await screen.findByRole('tooltip');
    expect([...document.querySelectorAll('.status-tooltip > div')].map((d) => d.textContent)).toEqual(lines);
  });

  it('colours the whole chip while down, only the dot otherwise, and follows the language', async () => {
    const { win, engine } = await renderStatus(slice(corretora('fora', 'API down')), <ExchangeIndicator />, { velkor_lang: '{"lang":"en"}' });
    expect(exchange().style.background).toBe('rgb(220, 38, 38)');
    expect(exchange().textContent).toBe('POLYMARKET DOWN');
    win.setSlice('status', slice(corretora('ok')));
    await act(() => engine.flush());
    expect(exchange().style.background).toBe('');
    expect(exchange().querySelector<HTMLElement>('.status-dot')!.style.background).toBe('rgb(22, 163, 74)');
  });

  it('starts the monitor and tells it when the window gains focus', async () => {
    const { win, engine } = await renderStatus(null);
    expect(win.callsMade().map((c) => c.cmd)).toEqual(['status_abrir']);
    act(() => void window.dispatchEvent(new Event('focus')));
    await act(() => engine.flush());
    expect(win.callsMade().map((c) => c.cmd)).toEqual(['status_abrir', 'status_foco']);
  });
});

describe('the region indicator and dialog', () => {
  it.each(['liberado', 'soNoSite', ''])('shows nothing for the level %j', async (nivel) => {
    await renderStatus(slice(corretora('ok'), regiao(nivel)), <RegionIndicator openByItself />);
    expect(regionChip()).toBeNull();
    expect(dialog()).toBeNull();
  });

  it.each([
    ['soFechar', 'BR', 'BR · Só fechar', 'rgb(180, 83, 9)'],
    ['bloqueado', 'UA', 'UA · Bloqueado', 'rgb(185, 28, 28)'],
    ['bloqueado', '', 'Bloqueado', 'rgb(185, 28, 28)'],
  ])('shows %s of %j as "%s"', async (nivel, pais, label, colour) => {
    await renderStatus(slice(corretora('ok'), regiao(nivel, pais)), <RegionIndicator />);
    expect(regionChip()!.textContent).toBe(label);
    expect(regionChip()!.style.background).toBe(colour);
  });

  it('opens the dialog by itself once per window run, and on a click with a fresh check', async () => {
    const { win, engine } = await renderStatus(slice(corretora('ok'), regiao('soFechar')), <RegionIndicator openByItself />);
    expect(dialog()!.textContent).toContain('Restrição de região da Polymarket');
    expect(dialog()!.textContent).toContain(
      'A Polymarket identifica sua conexão em Brasil (BR). Nessa região ela só aceita FECHAR posições: ordens que abrem ou aumentam uma posição são recusadas por ela. Vender o que você já tem e cancelar ordens continuam funcionando.',
    );
    expect(dialog()!.textContent).toContain('Quem aplica essa regra é a Polymarket, pela região da sua conexão.');
    act(() => screen.getByRole('button', { name: 'Entendi' }).click());
    expect(dialog()).toBeNull();

    // Cleared, then restricted again: not by itself a second time in this run.
    win.setSlice('status', slice(corretora('ok'), regiao('')));
    await act(() => engine.flush());
    win.setSlice('status', slice(corretora('ok'), regiao('bloqueado', 'UA')));
    await act(() => engine.flush());
    expect(dialog()).toBeNull();

    act(() => fireEvent.click(regionChip()!));
    await act(() => engine.flush());
    expect(dialog()!.textContent).toContain('A Polymarket identifica sua conexão em Ucrânia (UA). Nessa região ela não aceita nenhuma ordem, nem para fechar posições.');
    expect(win.callsMade().filter((c) => c.cmd === 'status_regiao')).toHaveLength(1);
  });

  it('keeps the explanation while the dialog is open and the level clears', async () => {
    const { win, engine } = await renderStatus(slice(corretora('ok'), regiao('soFechar')), <RegionIndicator openByItself />);
    win.setSlice('status', slice(corretora('ok'), regiao('liberado')));
    await act(() => engine.flush());
    expect(regionChip()).toBeNull();
    expect(dialog()!.textContent).toContain('só aceita FECHAR posições');
  });
});
