import { actionForKey, conflictingActions, displayKey, kDefaultShortcuts, keyNameOf, normaliseShortcuts } from './shortcuts';

const press = (key: string, mods: Partial<Record<'ctrlKey' | 'altKey' | 'shiftKey' | 'metaKey', boolean>> = {}) => ({
  key, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...mods,
});

describe('keyNameOf', () => {
  it.each([
    [press('b'), 'B'],
    [press('F', { shiftKey: true }), 'Shift+F'],
    [press(' '), 'Space'],
    [press('Delete'), 'Delete'],
    [press('ArrowUp', { ctrlKey: true, altKey: true, shiftKey: true, metaKey: true }), 'Ctrl+Alt+Shift+Cmd+ArrowUp'],
    [press('x', { metaKey: true, ctrlKey: true }), 'Ctrl+Cmd+X'],
    [press(','), ','],
    [press('+', { shiftKey: true }), 'Shift++'],
    [press('ç'), 'Ç'],
    [press('Shift', { shiftKey: true }), null],
    [press('Control', { ctrlKey: true }), null],
    [press('Meta', { metaKey: true }), null],
    [press('Alt', { altKey: true }), null],
    [press('Dead'), null],
  ])('%j is %j', (event, name) => {
    expect(keyNameOf(event)).toBe(name);
  });
});

describe('displayKey', () => {
  it.each([
    ['ArrowUp', '↑'],
    ['Ctrl+ArrowDown', 'Ctrl + ↓'],
    ['Alt+ArrowLeft', 'Alt + ←'],
    ['ArrowRight', '→'],
    ['Escape', 'Esc'],
    ['Shift+Delete', 'Shift + Del'],
    ['Backspace', '⌫'],
    ['Cmd+Space', 'Cmd + Espaço'],
    ['Shift++', 'Shift + +'],
    ['', '—'],
  ])('%j is shown as %j', (name, shown) => {
    expect(displayKey(name, 'Espaço')).toBe(shown);
  });
});

describe('the shortcut record', () => {
  it('keeps stored keys (an empty one too), fills missing ones and reads the switches by their default', () => {
    const read = normaliseShortcuts({ enabled: false, digitsSelectStake: 0, keys: { cancelAll: '', center: 'X', openSettings: 5, nope: 'Q' } });
    expect(read).toEqual({
      enabled: false,
      digitsSelectStake: true,
      keys: { ...kDefaultShortcuts.keys, cancelAll: '', center: 'X' },
    });
    expect(normaliseShortcuts('junk')).toEqual(kDefaultShortcuts);
  });

  it('keeps two actions on the same key; only the first in the order fires, and both are marked', () => {
    const { keys } = normaliseShortcuts({ keys: { cancelBack: 'M', invertOdds: 'M', cancelAll: '', center: '' } });
    expect([keys.cancelBack, keys.toggleStakeMode, keys.invertOdds]).toEqual(['M', 'M', 'M']);
    expect(actionForKey(keys, 'M')).toBe('cancelBack');
    expect([...conflictingActions(keys)].sort()).toEqual(['cancelBack', 'invertOdds', 'toggleStakeMode']);
    expect(actionForKey(keys, '')).toBeNull();
    expect(actionForKey(keys, null)).toBeNull();
    expect(conflictingActions(kDefaultShortcuts.keys).size).toBe(0);
  });
});
