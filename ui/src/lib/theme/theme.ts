// The window's theme: fixed at load from the stored `velkor_theme` (as the pre-paint marks are), then kept here.
import { create } from 'zustand';
import { readBoot } from '../../bridge';
import { safeWrite } from '../prefs/prefs-store';

export type ThemeMode = 'classic' | 'elegant';

export const kThemeKey = 'velkor_theme';

/** Only the stored text "elegant" gives the elegant theme; anything else (or nothing) is classic. */
export function themeOf(stored: unknown): ThemeMode {
  return stored === 'elegant' ? 'elegant' : 'classic';
}

/** The document marks of a theme: class `dark` or `classic` on the root, and `data-ui` with the mode. */
export function applyThemeMarks(mode: ThemeMode, root: HTMLElement = document.documentElement): void {
  root.classList.toggle('dark', mode === 'elegant');
  root.classList.toggle('classic', mode === 'classic');
  root.dataset.ui = mode;
}

export interface ThemeState {
  mode: ThemeMode;
  /** Sets the mode and stores it; a refused write is ignored (this window keeps the mode). */
  setMode(mode: ThemeMode): void;
}

function storedMode(): ThemeMode {
  try {
    return themeOf(readBoot().store[kThemeKey]);
  } catch {
    return 'classic';
  }
}

/** Starts from the stored theme, so the views agree with the marks the pre-paint script set. */
export const useTheme = create<ThemeState>((set) => ({
  mode: storedMode(),
  setMode(mode) {
    if (mode !== 'classic' && mode !== 'elegant') throw new Error(`setMode: unknown theme ${JSON.stringify(mode)} (expected "classic" or "elegant")`);
    set({ mode });
    safeWrite(kThemeKey, mode).catch(() => undefined);
  },
}));

useTheme.subscribe((state, before) => {
  if (state.mode !== before.mode) applyThemeMarks(state.mode);
});
