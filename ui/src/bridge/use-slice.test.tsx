import { act, render } from '@testing-library/react';
import { FakeEngine } from '../test/fake-engine';
import { useSlice } from './use-slice';

function Orders({ label }: { label: string }) {
  const count = useSlice<{ open: number[] }, number | undefined>('orders', (v) => v?.open.length);
  return <span data-testid={label}>{count ?? '-'}</span>;
}

describe('useSlice', () => {
  it('subscribes once while any view shows the slice, renders its copy, and unsubscribes with the last view', async () => {
    const engine = new FakeEngine();
    const win = engine.install('/ladder');
    win.slices.orders = { open: [1, 2] };
    const first = render(<Orders label="a" />);
    const second = render(<Orders label="b" />);
    expect(first.getByTestId('a').textContent).toBe('-');
    await act(() => engine.flush());
    expect(win.subscribed).toEqual(new Set(['orders']));
    expect([first.getByTestId('a').textContent, second.getByTestId('b').textContent]).toEqual(['2', '2']);
    act(() => win.setSlice('orders', { open: [1, 2, 3] }));
    await act(() => engine.flush());
    expect(second.getByTestId('b').textContent).toBe('3');
    first.unmount();
    await act(() => engine.flush());
    expect(win.subscribed.size).toBe(1);
    second.unmount();
    await act(() => engine.flush());
    expect(win.subscribed.size).toBe(0);
    expect(win.hellos).toHaveLength(1);
  });
});
