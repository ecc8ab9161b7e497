// Ladder settings shared by the ladder window, its grid and the settings page: the four preference records, their
// tables, the skin variables, key naming and the settings panel.
export { isHexColor, luminance, mixColors, rgbOf } from './colors';
export {
  kColumnIds,
  kColumns,
  kDefaultLayout,
  kFixedColumn,
  kMaxAvisoPlantadaSeg,
  kMaxStakes,
  kValueModes,
  ladderLayoutPrefs,
  normaliseLayout,
  useLadderLayout,
  visibleColumns,
  type CancelBeforeExit,
  type ColumnId,
  type ColumnSpec,
  type LadderLayout,
  type ValueMode,
} from './layout';
export {
  colorOf,
  isPaletteActive,
  kColorGroups,
  kDefaultSkin,
  kFonts,
  kLadderColors,
  kLadderPalettes,
  kSkinRanges,
  ladderSkinPrefs,
  normaliseSkin,
  useLadderSkin,
  type ColorGroup,
  type ColorId,
  type ColorMap,
  type FontId,
  type LadderSkin,
  type PaletteId,
} from './skin';
export {
  kDefaultMarketsSkin,
  kMarketsColorGroups,
  kMarketsColors,
  kMarketsPalettes,
  marketsSkinPrefs,
  normaliseMarketsSkin,
  useMarketsSkin,
  type MarketsColorId,
  type MarketsSkin,
} from './markets-skin';
export {
  actionForKey,
  conflictingActions,
  displayKey,
  kDefaultShortcuts,
  kOrderActions,
  kShortcutActions,
  keyNameOf,
  ladderShortcutsPrefs,
  normaliseShortcuts,
  useLadderShortcuts,
  type LadderShortcuts,
  type ShortcutAction,
} from './shortcuts';
export {
  applyLadderSkinVars,
  clearLadderSkinVars,
  ladderSkinVars,
  marketsSkinVars,
  useLadderSkinVars,
  useMarketsSkinStyle,
} from './skin-vars';
export { kAlertTone, playAlertSound } from './alert-sound';
export { LadderSettingsDialog, LadderSettingsPanel, type LadderSettingsDialogProps, type PanelTab } from './ladder-settings-panel';
export { MarketsColorsEditor } from './markets-colors-editor';
export { kPreviewRows, LadderPreview, PreviewGridProvider, type PreviewGrid } from './ladder-preview';
