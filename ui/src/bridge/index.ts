export { Bridge, kDisconnected, type Hello, type InvokeOptions, type SliceState, type WindowInfo } from './bridge';
export { currentPage, installPage, invoke, on, readBoot, startPage, storeMirror, type Boot, type Page } from './page';
export type { BridgeError, WindowKind } from './protocol';
export { kPageKeys, StoreMirror, type MirrorChange } from './store-mirror';
export { useSlice, useWindowInfo } from './use-slice';
