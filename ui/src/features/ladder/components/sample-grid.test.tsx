import { act, fireEvent, render } from '@testing-library/react';
import { kDefaultLayout, kDefaultSkin, LadderPreview, PreviewGridProvider } from '../../../lib/ladder-settings';
import { FakeEngine } from '../../../test/fake-engine';
import { mockGridView } from './ladder-test-kit';
import { SampleLadderGrid } from './sample-grid';

let unmockView = () => {};
beforeAll(() => {
  unmockView = mockGridView(9 * 24);
});
afterAll(() => unmockView());

describe('the settings preview', () => {
  it('is the ladder grid on the sample market, with the edited columns and skin, centred on its mid', async () => {
    const engine = new FakeEngine();
    const win = engine.install('/settings');
    const layout = { ...kDefaultLayout, hidden: ['vol' as const], invertOdds: true };
    const view = render(
      <PreviewGridProvider value={SampleLadderGrid}>
        <LadderPreview layout={layout} skin={{ ...kDefaultSkin, rowHeight: 24 }} title="Prévia" />
      </PreviewGridProvider>,
    );
    await act(() => engine.flush());
    const q = (selector: string) => view.container.querySelector(selector) as HTMLElement;
    expect([...view.container.querySelectorAll('.gt-head [data-col]')].map((e) => e.getAttribute('data-col'))).toEqual(
      ['trend', 'pnl', 'mybets', 'lay', 'odd', 'back', 'bar'],
    );
    expect(q('.gt-grid').style.getPropertyValue('--gt-row-h')).toBe('24px');
    // Inverted: 0.99 first; the row of the rounded mid (0.515 → 0.52) is the 48th and sits in the middle of the view.
    expect(q('[data-grid-scroll]').scrollTop).toBe(47 * 24 + 12 - (9 * 24) / 2);
    act(() => void fireEvent.scroll(q('[data-grid-scroll]')));
    expect(q('.gt-row[data-price="0.51"] [data-col="odd"]').dataset.state).toBe('ltp');
    expect(q('.gt-row[data-price="0.49"] [data-col="mybets"]').dataset.state).toBe('back');
    expect(q('.gt-row[data-price="0.5"] [data-col="pnl"]').textContent).toBe('2.00');
    expect(win.subscribed.size).toBe(0);
  });
});
