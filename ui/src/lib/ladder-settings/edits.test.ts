import { commitStake, moveColumnBy, moveColumnTo, toggleHidden } from './edits';
import type { ColumnId } from './layout';

const kOrder: ColumnId[] = ['trend', 'pnl', 'mybets', 'lay', 'odd', 'back', 'vol', 'bar'];

describe('column edits', () => {
  it.each([
    ['trend', 'lay', ['pnl', 'mybets', 'lay', 'trend', 'odd', 'back', 'vol', 'bar']],
    ['bar', 'trend', ['bar', 'trend', 'pnl', 'mybets', 'lay', 'odd', 'back', 'vol']],
    ['vol', 'pnl', ['trend', 'vol', 'pnl', 'mybets', 'lay', 'odd', 'back', 'bar']],
    ['odd', 'odd', kOrder],
  ] as const)('dragging %s onto %s', (dragged, target, expected) => {
    expect(moveColumnTo(kOrder, dragged, target)).toEqual(expected);
  });

  it('moves by one place, never past the ends, and never hides the odds', () => {
    expect(moveColumnBy(kOrder, 'pnl', -1).slice(0, 2)).toEqual(['pnl', 'trend']);
    expect(moveColumnBy(kOrder, 'trend', -1)).toEqual(kOrder);
    expect(moveColumnBy(kOrder, 'bar', 1)).toEqual(kOrder);
    expect(toggleHidden(['vol'], 'vol')).toEqual([]);
    expect(toggleHidden([], 'odd')).toEqual([]);
  });
});

describe('commitStake', () => {
  it.each([
    ['an edit floored', [10, 50], 1, '75.9', [10, 75]],
    ['an edit onto a present value collapses to the first', [10, 50, 100], 2, '10', [10, 50]],
    ['an edit of zero', [10, 50], 0, '0.7', [10, 50]],
    ['an edit of text', [10, 50], 0, 'abc', [10, 50]],
    ['an empty edit', [10, 50], 0, '  ', [10, 50]],
    ['an add', [10], null, '20', [10, 20]],
    ['an add of a present value', [10, 20], null, '20.5', [10, 20]],
    ['an add past eight', [1, 2, 3, 4, 5, 6, 7, 8], null, '9', [1, 2, 3, 4, 5, 6, 7, 8]],
  ] as const)('%s', (_name, stakes, index, typed, expected) => {
    expect(commitStake(stakes, index, typed)).toEqual(expected);
  });
});
