import * as Tooltip from '@radix-ui/react-tooltip';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { statusCommands, walletReadCommands } from '../../../test/fake-commands';
import { FakeEngine } from '../../../test/fake-engine';
import { SettingsPage } from './settings-page';

async function renderConnectionTab(conexao: unknown, status: unknown) {
  // An account set up: the settings page shows its tabs.
  const wallet = walletReadCommands({ key: true, creds: true, loaded: true, funder: '0x00000000000000000000000000000000000a11ce' });
  const engine = new FakeEngine({ commands: { ...statusCommands(), ...wallet, conexao_abrir: () => ({}), conexao_fechar: () => ({}) } });
  const win = engine.install('/settings');
  Object.assign(win.slices, { conexao, status });
  render(
    <Tooltip.Provider>
      <SettingsPage />
    </Tooltip.Provider>,
  );
  await act(() => engine.flush());
  act(() => fireEvent.mouseDown(screen.getByRole('tab', { name: /Conexão/ })));
  await act(() => engine.flush());
  return { engine, win };
}

const panel = () => document.querySelector<HTMLElement>('[data-panel="connection"]')!;
const row = (id: string) => panel().querySelector<HTMLElement>(`[data-row="${id}"]`);
const fine = { corretora: { estado: 'ok', incidente: '', nosso: false }, regiao: { nivel: 'liberado', pais: 'BR', regiao: 'SP' } };

describe('the connection panel', () => {
  it('measures only while its tab is shown', async () => {
    const { win, engine } = await renderConnectionTab({ amostras: [], servidor: [], indireto: false }, fine);
    expect(win.callsMade().map((c) => c.cmd)).toContain('conexao_abrir');
    expect(panel().querySelector('[data-headline]')!.textContent).toBe('Tudo certo');
    expect(panel().querySelector('.conn-last')!.textContent).toBe('medindo…');
    expect(row('catalogo')!.textContent).toContain('medindo…');
    act(() => fireEvent.mouseDown(screen.getByRole('tab', { name: /Aparência/ })));
    await act(() => engine.flush());
    expect(win.callsMade().map((c) => c.cmd).slice(-1)).toEqual(['conexao_fechar']);
  });

  it('shows the samples, their median over the answered ones, and the unanswered as such', async () => {
    const amostras = [120, null, 180, 90];
    const down = { corretora: { estado: 'fora', incidente: 'API down', nosso: false }, regiao: { nivel: 'soFechar', pais: 'BR', regiao: 'SP' } };
    await renderConnectionTab({ amostras, servidor: [null], indireto: true }, down);
    expect(panel().querySelector('.conn-last')!.textContent).toBe('90 ms');
    expect(panel().querySelector('.conn-median')!.textContent).toBe('mediana 120 ms');
    expect(panel().querySelectorAll('.conn-chart polyline, .conn-chart circle')).toHaveLength(2);
    expect(panel().querySelector('[data-headline]')!.textContent).toBe('Polymarket fora do ar');
    expect(row('status')!.textContent).toBe('Status da Polymarketfora do ar · API down');
    expect(row('regiao')!.textContent).toBe('Sua regiãoBrasil (BR) · Só fechar');
    expect(row('book')!.textContent).toBe('Book ao vivopelo servidor (modo de emergência)');
    expect(row('catalogo')!.textContent).toBe('Lista de jogossem resposta');
    expect(panel().textContent).toContain('A ordem é assinada aqui, neste dispositivo — a chave nunca sai dele.');
  });

  it('reads 21 of 40 unanswered samples as the exchange not answering', async () => {
    const amostras = [...Array.from({ length: 21 }, () => null), ...Array.from({ length: 19 }, () => 100)];
    await renderConnectionTab({ amostras, servidor: [80], indireto: false }, fine);
    expect(panel().dataset.level).toBe('problema');
    expect(panel().querySelector('[data-headline]')!.textContent).toBe('Polymarket sem resposta');
    expect(row('book')).toBeNull();
    expect(row('regiao')!.textContent).toBe('Sua regiãoBrasil (BR) · liberada');
  });

  it('reads a malformed slice as nothing measured yet', async () => {
    await renderConnectionTab({ amostras: 'many', servidor: {}, indireto: 'yes' }, 'broken');
    expect(panel().querySelector('[data-headline]')!.textContent).toBe('Medindo…');
    expect(row('status')!.textContent).toBe('Status da Polymarketconsultando…');
    expect(row('regiao')!.textContent).toBe('Sua regiãoconsultando…');
    expect(row('book')).toBeNull();
  });
});
