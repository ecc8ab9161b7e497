// The ladder grid. `LadderGrid` props: `layout` (the ladder layout record: order, hidden, invertOdds, swapDepth,
// showFees, groupTicks, titulo*), `skin` (fontSize, oddBoost, rowHeight), `money` (value mode shows dollars),
// `position` ({size, avgPrice, oppSize, oppAvg} or null), `realised` ({value, known}), `fees` ({rate, exponent} or
// null; used only with showFees), `orders` (open orders of the account), `tokenId`/`oppTokenId`, `clicks` (trade
// intents in flight, kept with `addClick`), callbacks onTrade(side, price) after onDiag('clique.pressionou'),
// onHover(cell | null), onCancelAtRow(price), onCloseAt(price). The book comes from the slice `bookSlice`
// (default `book`), or from a fixed `book` value for previews. Prices in callbacks are row prices as numbers
// (`priceText` gives their canonical text). The ref handle offers centre() and remeasure(); the grid centres by
// itself only right after invertOdds or the row height changes, and a new grid shows the top.
export { touchOf, isCrossed, type BookValue, type Touch } from './book';
export { barState, mybetsCell, oddCell, volCell, type BarState, type MybetsState, type OddState, type VolTone } from './cells';
export { gridTemplate, kHeaderLabels } from './columns';
export { centreTarget, currentPrice, roundedMid } from './current-price';
export { depthBarPercent, rowDepth, type RowDepth } from './depth';
export { formatCompact, formatDepth, formatOdds, formatVolume } from './formats';
export { kWeightLevels, lastOddTitle, moneyWeight, volumeTitle, volumeTotal, type MoneyWeight } from './header-totals';
export {
  LadderGrid,
  type GridLayout,
  type GridSkin,
  type HoveredCell,
  type LadderGridHandle,
  type LadderGridProps,
} from './ladder-grid';
export {
  addClick,
  clicksByRow,
  kClickLifetimeMs,
  kMinShownShares,
  kNoMarks,
  ordersByRow,
  rowMarks,
  type ClickInFlight,
  type OpenOrder,
  type RowClicks,
  type RowMarks,
  type RowOrders,
  type Side,
} from './my-orders';
export { exitFee, feeOf, hasPosition, kMinPositionShares, pnlAt, pnlText, pnlTone, type FeeParams, type Position, type Realised, type Tone } from './pnl';
export { PriceGrid, priceText, round6, toNumber, type PriceMap } from './price-grid';
export { kTrendRuns, trendKey, trendTicks, type TrendTick } from './trend';
