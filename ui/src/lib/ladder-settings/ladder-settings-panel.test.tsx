import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { FakeEngine } from '../../test/fake-engine';
import { playAlertSound } from './alert-sound';
import { kDefaultLayout, visibleColumns, type LadderLayout } from './layout';
import { PreviewGridProvider } from './ladder-preview';
import { LadderSettingsDialog, LadderSettingsPanel, type PanelTab } from './ladder-settings-panel';
import { kLadderPalettes } from './skin';

vi.mock('./alert-sound', () => ({ playAlertSound: vi.fn() }));

/** Stands in for the ladder's grid (the app supplies the real one): shows the columns it was given. */
function StubGrid({ layout }: { layout: LadderLayout }) {
  return <div className="stub-grid" data-columns={visibleColumns(layout).join(',')} />;
}

async function renderPanel(tab: PanelTab, store: Record<string, string> = {}) {
  const engine = new FakeEngine({ store });
  engine.install('/ladder');
  render(
    <PreviewGridProvider value={StubGrid}>
      <LadderSettingsPanel initialTab={tab} />
    </PreviewGridProvider>,
  );
  await act(() => engine.flush());
  return engine;
}

/** The records written, in order, as parsed JSON. */
const writes = (engine: FakeEngine, key: string) =>
  engine.calls.filter((c) => c.cmd === 'store_set' && c.args.key === key).map((c) => JSON.parse(c.args.value as string) as Record<string, unknown>);

const q = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T & HTMLElement>(selector)!;
const click = async (engine: FakeEngine, el: Element) => {
  act(() => (el as HTMLElement).click());
  await act(() => engine.flush());
};

describe('the grid tab', () => {
  afterEach(() => vi.mocked(playAlertSound).mockClear());

  it('hides a column: its chip fades, the preview drops it and the layout is stored', async () => {
    const engine = await renderPanel('grid');
    await click(engine, q('[data-col="vol"] [data-action="toggle-hidden"]'));
    expect(writes(engine, 'velkor_ladder_layout').map((r) => r.hidden)).toEqual([['vol']]);
    expect(q('[data-col="vol"]').dataset.hidden).toBe('true');
    expect(q('.ladder-preview .stub-grid').dataset.columns).toBe('trend,pnl,mybets,lay,odd,back,bar');
    expect(q('[data-col="odd"] [data-action="toggle-hidden"]')).toBeNull();
  });

  it('moves a column by its arrows and by a drag onto another chip', async () => {
    const engine = await renderPanel('grid');
    expect(q<HTMLButtonElement>('[data-col="trend"] [data-action="left"]').disabled).toBe(true);
    expect(q<HTMLButtonElement>('[data-col="bar"] [data-action="right"]').disabled).toBe(true);
    await click(engine, q('[data-col="trend"] [data-action="right"]'));
    const dataTransfer = { setData: () => undefined, effectAllowed: '' };
    act(() => {
      fireEvent.dragStart(q('[data-col="bar"]'), { dataTransfer });
      fireEvent.dragOver(q('[data-col="lay"]'), { dataTransfer });
      fireEvent.drop(q('[data-col="lay"]'), { dataTransfer });
    });
    await act(() => engine.flush());
    expect(writes(engine, 'velkor_ladder_layout').map((r) => r.order)).toEqual([
      ['pnl', 'trend', 'mybets', 'lay', 'odd', 'back', 'vol', 'bar'],
      ['pnl', 'trend', 'mybets', 'bar', 'lay', 'odd', 'back', 'vol'],
    ]);
    expect([...document.querySelectorAll<HTMLElement>('.column-chip')].map((c) => c.dataset.col)).toEqual(['pnl', 'trend', 'mybets', 'bar', 'lay', 'odd', 'back', 'vol']);
  });

  it.each([
    ['15', true, 1],
    ['não avisar', true, 0],
    ['30', false, 0],
  ])('choosing "%s" for the stale-order alert with sound %s plays the alert %i time(s)', async (choice, sound, plays) => {
    const engine = await renderPanel('grid', { velkor_ladder_layout: JSON.stringify({ sound, avisoPlantadaSeg: 60 }) });
    const group = screen.getByRole('group', { name: 'Avisar ordem parada' });
    await click(engine, within(group).getByRole('button', { name: choice === 'não avisar' ? choice : `${choice} s` }));
    expect(writes(engine, 'velkor_ladder_layout').map((r) => r.avisoPlantadaSeg)).toEqual([choice === 'não avisar' ? 0 : Number(choice)]);
    expect(playAlertSound).toHaveBeenCalledTimes(plays);
  });

  it('"Padrão" stores the whole default layout', async () => {
    const engine = await renderPanel('grid', { velkor_ladder_layout: JSON.stringify({ hidden: ['vol'], stakes: [3], invertOdds: true }) });
    await click(engine, screen.getByRole('button', { name: 'Padrão' }));
    expect(writes(engine, 'velkor_ladder_layout')).toEqual([kDefaultLayout]);
  });
});

describe('the values tab', () => {
  const stakes = () => [...document.querySelectorAll<HTMLElement>('.stake-item[data-stake]')].map((li) => Number(li.dataset.stake));
  const edit = async (engine: FakeEngine, stake: number, typed: string, key: 'Enter' | 'Escape' | 'blur') => {
    act(() => q(`[data-stake="${stake}"] [data-action="edit"]`).click());
    const input = q<HTMLInputElement>('.stake-input');
    act(() => {
      fireEvent.change(input, { target: { value: typed } });
      if (key === 'blur') fireEvent.blur(input);
      else fireEvent.keyDown(input, { key });
    });
    await act(() => engine.flush());
  };

  it('edits a stake: floored, duplicates collapse to the first; Escape cancels and bad input changes nothing', async () => {
    const engine = await renderPanel('values');
    await edit(engine, 50, '1000', 'Enter');
    expect(stakes()).toEqual([10, 1000, 100, 200, 500]);
    await edit(engine, 10, '7', 'Escape');
    await edit(engine, 100, '-3', 'Enter');
    await edit(engine, 200, '250.9', 'blur');
    expect(writes(engine, 'velkor_ladder_layout').map((r) => r.stakes)).toEqual([
      [10, 1000, 100, 200, 500],
      [10, 1000, 100, 250, 500],
    ]);
    expect(q('[data-first="true"]').dataset.stake).toBe('10');
  });

  it('adds up to eight values, ignores one already present, and keeps at least one', async () => {
    const engine = await renderPanel('values', { velkor_ladder_layout: JSON.stringify({ stakes: [1, 2, 3, 4, 5, 6, 7] }) });
    const add = async (typed: string) => {
      act(() => q('[data-action="add"]').click());
      act(() => fireEvent.change(q('.stake-input'), { target: { value: typed } }));
      act(() => fireEvent.keyDown(q('.stake-input'), { key: 'Enter' }));
      await act(() => engine.flush());
    };
    await add('3');
    await add('8.8');
    expect(stakes()).toEqual([1, 2, 3, 4, 5, 6, 7, 8]);
    expect(q<HTMLButtonElement>('[data-action="add"]').disabled).toBe(true);
    expect(q('[data-action="add"]').title).toBe('Máximo de 8 valores');
    await click(engine, q('[data-stake="1"] [data-action="right"]'));
    expect(stakes().slice(0, 2)).toEqual([2, 1]);

    for (const s of [1, 3, 4, 5, 6, 7, 8]) await click(engine, q(`[data-stake="${s}"] [data-action="remove"]`));
    expect(stakes()).toEqual([2]);
    expect(q<HTMLButtonElement>('[data-action="remove"]').disabled).toBe(true);
    expect(q('[data-action="remove"]').title).toBe('Deixe pelo menos um valor');
  });
});

describe('the keys tab', () => {
  const press = (key: string, mods: Partial<KeyboardEventInit> = {}) => act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...mods })));
  const keyOf = (action: string) => q(`[data-action-row="${action}"] [data-action="capture"]`);

  it('captures the next press (modifier alone ignored, Escape cancels) and marks actions on the same key', async () => {
    const engine = await renderPanel('keys');
    act(() => keyOf('center').click());
    expect(keyOf('center').textContent).toBe('Aperte…');
    press('Control', { ctrlKey: true });
    press('k', { ctrlKey: true });
    await act(() => engine.flush());
    expect(keyOf('center').textContent).toBe('Ctrl + K');

    act(() => keyOf('cancelAll').click());
    press('Escape');
    await act(() => engine.flush());
    expect(keyOf('cancelAll').textContent).toBe('Del');

    act(() => keyOf('invertOdds').click());
    press('K', { ctrlKey: true, shiftKey: false });
    await act(() => engine.flush());
    expect(writes(engine, 'velkor_ladder_shortcuts').map((r) => r.keys as Record<string, string>).map((k) => [k.center, k.invertOdds])).toEqual([
      ['Ctrl+K', 'I'],
      ['Ctrl+K', 'Ctrl+K'],
    ]);
    expect([...document.querySelectorAll<HTMLElement>('[data-conflict="true"]')].map((r) => r.dataset.actionRow)).toEqual(['center', 'invertOdds']);
    expect(screen.getByText('Duas ações estão na mesma tecla — só a primeira da lista vai disparar.')).toBeTruthy();

    await click(engine, q('[data-action-row="center"] [data-action="clear-key"]'));
    expect(keyOf('center').textContent).toBe('—');
    expect(document.querySelector('.shortcut-conflict')).toBeNull();
  });

  it('clicking the key button again cancels; with shortcuts off the list is disabled', async () => {
    const engine = await renderPanel('keys', { velkor_ladder_shortcuts: JSON.stringify({ keys: { center: 'Space' } }) });
    expect(keyOf('center').textContent).toBe('Espaço');
    act(() => keyOf('center').click());
    act(() => keyOf('center').click());
    press('x');
    await act(() => engine.flush());
    expect(writes(engine, 'velkor_ladder_shortcuts')).toEqual([]);
    await click(engine, screen.getByRole('checkbox', { name: 'Atalhos ligados' }));
    expect(writes(engine, 'velkor_ladder_shortcuts').map((r) => r.enabled)).toEqual([false]);
    expect(q<HTMLButtonElement>('[data-action-row="cancelAll"] [data-action="capture"]').disabled).toBe(true);
  });
});

describe('the skin tab', () => {
  it('applies a palette, resets one colour, and marks the active palette', async () => {
    const engine = await renderPanel('skin');
    const palette = (id: string) => q(`[data-colors="ladder"] [data-palette="${id}"]`);
    expect(palette('classica').getAttribute('aria-pressed')).toBe('true');
    const paperReset = () => q<HTMLButtonElement>('[data-colors="ladder"] [data-color="paper"] [data-action="reset-color"]');
    expect([paperReset().disabled, paperReset().title]).toEqual([true, 'Já está na cor de fábrica']);

    await click(engine, palette('escuro'));
    expect(palette('escuro').getAttribute('aria-pressed')).toBe('true');
    expect(q<HTMLInputElement>('[data-color="paper"] input').value).toBe('#161719');
    await click(engine, paperReset());
    const stored = writes(engine, 'velkor_ladder_skin').map((r) => r.colors);
    const { paper: _paper, ...rest } = kLadderPalettes[3].colors;
    expect(stored).toEqual([kLadderPalettes[3].colors, rest]);
    expect(document.querySelectorAll('[data-colors="ladder"] [aria-pressed="true"]').length).toBe(0);

    // Dragging through the picker writes nothing; the colour chosen at the end is stored once.
    const before = writes(engine, 'velkor_ladder_skin').length;
    for (const step of ['#111111', '#555555', '#ABCDEF']) act(() => fireEvent.input(q('[data-color="ink"] input'), { target: { value: step } }));
    await act(() => engine.flush());
    expect(writes(engine, 'velkor_ladder_skin')).toHaveLength(before);
    expect(q<HTMLInputElement>('[data-color="ink"] input').value).toBe('#abcdef');
    act(() => fireEvent.change(q('[data-color="ink"] input'), { target: { value: '#ABCDEF' } }));
    act(() => fireEvent.change(screen.getByRole('slider', { name: /Altura da linha/ }), { target: { value: '30' } }));
    await act(() => engine.flush());
    expect(writes(engine, 'velkor_ladder_skin').slice(-1)[0]).toMatchObject({ rowHeight: 30, colors: { ...rest, ink: '#abcdef' } });
    expect(q('.ladder-preview').style.getPropertyValue('--gt-row-h')).toBe('30px');
  });
});

describe('the skin sliders', () => {
  it.each([
    ['rowHeight', /Altura da linha/, [20, 26, 34], '--gt-row-h', '34px'],
    ['fontSize', /^Fonte/, [12, 14], '--gt-fs-grid', '14px'],
  ])('preview %s at every step and store it once, on release', async (id, name, steps, variable, shown) => {
    const engine = await renderPanel('skin');
    const slider = screen.getByRole('slider', { name });
    for (const step of steps) act(() => fireEvent.input(slider, { target: { value: String(step) } }));
    await act(() => engine.flush());
    expect(writes(engine, 'velkor_ladder_skin')).toEqual([]);
    expect(q('.ladder-preview').style.getPropertyValue(variable)).toBe(shown);
    act(() => fireEvent.change(slider, { target: { value: String(steps[steps.length - 1]) } }));
    await act(() => engine.flush());
    expect(writes(engine, 'velkor_ladder_skin').map((r) => r[id])).toEqual([steps[steps.length - 1]]);
    expect(q('.ladder-preview').style.getPropertyValue(variable)).toBe(shown);
  });
});

describe('icons', () => {
  it.each([
    ['grid', 'toggle-hidden'],
    ['values', 'edit'],
    ['values', 'remove'],
    ['keys', 'clear-key'],
    ['skin', 'reset-color'],
  ] as const)('the %s tab draws %s inline, not as a font glyph', async (tab, action) => {
    await renderPanel(tab);
    const button = q(`[data-action="${action}"]`);
    expect([button.querySelector('svg') !== null, button.textContent]).toEqual([true, '']);
  });
});

describe('the dialog', () => {
  it('has its title and subtitle, and Escape in a stake field cancels the edit without closing', async () => {
    const engine = new FakeEngine();
    engine.install('/ladder');
    const changes: boolean[] = [];
    render(<LadderSettingsDialog open onOpenChange={(open) => changes.push(open)} />);
    await act(() => engine.flush());
    expect(screen.getByRole('dialog', { name: 'Configurações da Ladder' })).toBeTruthy();
    expect(screen.getByText('Aparência e atalhos — valem pra todas as janelas de ladder.')).toBeTruthy();
    expect(screen.getAllByRole('tab').map((t) => t.textContent)).toEqual(['Grade', 'Aparência', 'Valores', 'Atalhos']);
    act(() => fireEvent.mouseDown(screen.getByRole('tab', { name: 'Valores' })));
    act(() => q('[data-stake="10"] [data-action="edit"]').click());
    act(() => fireEvent.keyDown(q('.stake-input'), { key: 'Escape' }));
    expect(changes).toEqual([]);
    expect(document.querySelector('.stake-input')).toBeNull();
    act(() => fireEvent.keyDown(document.body, { key: 'Escape' }));
    expect(changes).toEqual([false]);
  });
});
