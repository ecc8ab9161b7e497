import { useEffect } from 'react';
import { useStore } from 'zustand';
import type { SliceState, WindowInfo } from './bridge';
import { currentPage } from './page';

const whole = <T>(value: T) => value;

/** The page's copy of slice `name` (undefined until the first full copy); subscribed while mounted. */
export function useSlice<T>(name: string): T | undefined;
export function useSlice<T, U>(name: string, select: (value: T | undefined) => U): U;
export function useSlice<T, U>(name: string, select: (value: T | undefined) => U = whole as (v: T | undefined) => U): U {
  const bridge = currentPage().bridge;
  useEffect(() => {
    bridge.retain(name);
    return () => bridge.release(name);
  }, [bridge, name]);
  return useStore(bridge.slice<T>(name), (state: SliceState<T>) => select(state.value));
}

/** This window's label and kind (from the welcome) and whether the engine is connected. */
export function useWindowInfo(): WindowInfo {
  return useStore(currentPage().bridge.windowInfo);
}
