import { act, fireEvent, render, screen } from '@testing-library/react';
import { kCatalogues } from '../../../lib/i18n';
import { FakeEngine, Refusal, type CommandHandler } from '../../../test/fake-engine';
import { LadderChart } from './ladder-chart';

const pt = kCatalogues.pt.grafico;
const kNowMs = 1_700_000_000_000;
const kNow = kNowMs / 1000;

function chartEngine(abrir: CommandHandler = () => null) {
  const engine = new FakeEngine({
    commands: {
      ladder_grafico_abrir: abrir,
      ladder_grafico_fechar: () => null,
      ladder_grafico_visivel: () => null,
      ladder_grafico_recarregar: () => null,
    },
  });
  const win = engine.install('/ladder');
  win.slices.book = { lastTradePrice: null };
  win.slices.graficoVivo = {};
  return { engine, win };
}

const emptyText = () => screen.queryByRole('status')?.firstChild?.textContent ?? null;

beforeEach(() => {
  // jsdom has no 2D context; the drawing has its own tests.
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
});
afterEach(() => vi.restoreAllMocks());

describe('LadderChart', () => {
  it('opens the chart data on mount with token, condition and opposite token, and closes it on unmount', async () => {
    const { engine, win } = chartEngine();
    win.slices.grafico = { estado: 'carregando', historico: {}, atualizadoMs: null };
    const view = render(<LadderChart token="11" oppToken="22" conditionId="0xc" height={140} money={false} title="Lakers" />);
    await act(() => engine.flush());
    expect(win.callsMade()).toEqual([{ cmd: 'ladder_grafico_abrir', args: { token: '11', cond: '0xc', opp: '22' } }]);
    expect(win.subscribed).toEqual(new Set(['grafico', 'graficoVivo', 'book']));
    expect(emptyText()).toBe(pt.carregando);
    view.unmount();
    await act(() => engine.flush());
    expect(win.callsMade().map((c) => c.cmd)).toEqual(['ladder_grafico_abrir', 'ladder_grafico_fechar']);
    expect(win.subscribed.size).toBe(0);
  });

  it('without a condition id shows the failure state and asks the engine nothing', async () => {
    const { engine, win } = chartEngine();
    render(<LadderChart token="11" height={140} money={false} title="Lakers" />);
    await act(() => engine.flush());
    expect(emptyText()).toBe(pt.falhou);
    expect(screen.queryByRole('button', { name: pt.tentarDeNovo })).toBeNull();
    expect(win.callsMade()).toEqual([]);
    expect(win.subscribed.size).toBe(0);
  });

  it('shows the failure with "Tentar de novo", which fetches everything again', async () => {
    const { engine, win } = chartEngine();
    win.slices.grafico = { estado: 'falhou', historico: {}, atualizadoMs: null };
    render(<LadderChart token="11" conditionId="0xc" height={140} money={false} title="Lakers" />);
    await act(() => engine.flush());
    expect(emptyText()).toBe(pt.falhou);
    fireEvent.click(screen.getByRole('button', { name: pt.tentarDeNovo }));
    act(() => win.setSlice('grafico', { estado: 'carregando', historico: {}, atualizadoMs: null }));
    await act(() => engine.flush());
    expect(win.callsMade()).toEqual([
      { cmd: 'ladder_grafico_abrir', args: { token: '11', cond: '0xc' } },
      { cmd: 'ladder_grafico_recarregar', args: {} },
    ]);
    expect(emptyText()).toBe(pt.carregando);
  });

  it('shows the failure when the engine refuses to open the data, and opens it again on "Tentar de novo"', async () => {
    let refuse = true;
    const { engine, win } = chartEngine(() => {
      if (refuse) throw new Refusal({ text: 'no chart' });
      return null;
    });
    win.slices.grafico = { estado: 'carregando', historico: {}, atualizadoMs: null };
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    render(<LadderChart token="11" conditionId="0xc" height={140} money={false} title="Lakers" />);
    await act(() => engine.flush());
    expect(emptyText()).toBe(pt.falhou);
    refuse = false;
    fireEvent.click(screen.getByRole('button', { name: pt.tentarDeNovo }));
    await act(() => engine.flush());
    expect(win.callsMade().map((c) => c.cmd)).toEqual(['ladder_grafico_abrir', 'ladder_grafico_fechar', 'ladder_grafico_abrir']);
    expect(emptyText()).toBe(pt.carregando);
  });

  it('sums the range in the header, shows the bucket length, and says when the chosen range has no trades', async () => {
    const { engine, win } = chartEngine();
    win.slices.grafico = {
      estado: 'pronto',
      historico: {
        '0': [
          [kNow - 7200, 0.5, 12_000],
          [kNow - 3000, 0.4, 346],
        ],
        '1': [[kNow - 600, 0.45, 10]],
      },
      atualizadoMs: kNowMs,
    };
    render(<LadderChart token="11" conditionId="0xc" height={140} money={false} title="Lakers" />);
    await act(() => engine.flush());
    const volume = () => document.querySelector('[data-part="chart-volume"]')?.textContent;
    const bucket = () => document.querySelector('[data-part="chart-bucket"]')?.textContent;
    expect(emptyText()).toBeNull();
    expect(volume()).toBe('vol 12,36K');
    expect(bucket()).toBe('2min/barra');
    expect(document.querySelector('[data-part="chart-volume"]')!.getAttribute('title')).toBe(pt.volumeDoIntervalo);
    const time = new Date(kNowMs).toLocaleTimeString('pt-BR', { hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: false });
    expect(document.querySelector('[data-part="chart-header"]')!.getAttribute('title')).toBe(pt.atualizado(time));

    fireEvent.click(screen.getByRole('button', { name: '1h' }));
    expect([volume(), bucket()]).toEqual(['vol 356', '1min/barra']);
    fireEvent.click(screen.getByRole('button', { name: '15m' }));
    expect(volume()).toBe('vol 10');
    expect(screen.getByRole('button', { name: '15m' }).getAttribute('aria-pressed')).toBe('true');

    act(() => win.setSlice('grafico', { estado: 'pronto', historico: { '2': [[kNow - 3000, 0.4, 346]] }, atualizadoMs: kNowMs }));
    await act(() => engine.flush());
    expect(emptyText()).toBe(pt.semNegocios);
    expect(volume()).toBeUndefined();
    fireEvent.click(screen.getByRole('button', { name: pt.tudo }));
    expect(emptyText()).toBeNull();
  });

  it('counts money (shares × price) in money mode, the live trades with the history', async () => {
    const { engine, win } = chartEngine();
    win.slices.grafico = { estado: 'pronto', historico: { '0': [[kNow - 60, 0.4, 100]] }, atualizadoMs: kNowMs };
    win.slices.graficoVivo = { '1': [[kNow, 0.5, 10]] };
    render(<LadderChart token="11" conditionId="0xc" height={140} money title="Lakers" />);
    await act(() => engine.flush());
    expect(document.querySelector('[data-part="chart-volume"]')?.textContent).toBe('vol 45');
  });

  it('tells the engine when the document is hidden or shown again', async () => {
    const { engine, win } = chartEngine();
    win.slices.grafico = { estado: 'carregando', historico: {}, atualizadoMs: null };
    render(<LadderChart token="11" conditionId="0xc" height={140} money={false} title="Lakers" />);
    await act(() => engine.flush());
    const hidden = vi.spyOn(document, 'hidden', 'get').mockReturnValue(true);
    act(() => void document.dispatchEvent(new Event('visibilitychange')));
    hidden.mockReturnValue(false);
    act(() => void document.dispatchEvent(new Event('visibilitychange')));
    await act(() => engine.flush());
    expect(win.callsMade().slice(1)).toEqual([
      { cmd: 'ladder_grafico_visivel', args: { visivel: false } },
      { cmd: 'ladder_grafico_visivel', args: { visivel: true } },
    ]);
  });

  it('starts the splitter drag from the header but not from its range buttons', async () => {
    const { engine, win } = chartEngine();
    win.slices.grafico = { estado: 'carregando', historico: {}, atualizadoMs: null };
    const drag = vi.fn();
    render(<LadderChart token="11" conditionId="0xc" height={140} money={false} title="Lakers" onHeaderDrag={drag} />);
    await act(() => engine.flush());
    fireEvent.pointerDown(screen.getByRole('button', { name: '6h' }));
    expect(drag).not.toHaveBeenCalled();
    fireEvent.pointerDown(screen.getByText('Lakers'));
    expect(drag).toHaveBeenCalledTimes(1);
  });
});
