// The ladder grid on a fixed sample market, for the settings previews.
import { useLayoutEffect, useRef } from 'react';
import type { LadderLayout, LadderSkin } from '../../../lib/ladder-settings';
import { LadderGrid, type BookValue, type LadderGridHandle, type OpenOrder, type Position, type Realised } from '../grid';

/** Bids below 0.52 and asks from 0.52, traded around 0.51; one back and one lay order of mine and a long position. */
export const kSampleBook: BookValue = {
  bids: { '0.47': 120, '0.48': 310, '0.49': 540, '0.5': 75, '0.51': 260 },
  asks: { '0.52': 410, '0.53': 95, '0.54': 730, '0.56': 180 },
  volumeByPrice: { '0.49': 210, '0.5': 560, '0.51': 1320, '0.52': 890, '0.53': 330 },
  tradeDirByPrice: { '0.49': -1, '0.5': 1, '0.51': 1, '0.52': -1, '0.53': 1 },
  tradeHistory: [
    { price: '0.5', dir: 1 },
    { price: '0.51', dir: 1 },
    { price: '0.52', dir: -1 },
    { price: '0.51', dir: -1 },
  ],
  bestBid: '0.51',
  bestAsk: '0.52',
  tickSize: '0.01',
  lastTradePrice: '0.51',
  bookStatus: 'live',
  cruzadoNaFonte: false,
  isConnected: true,
};

const kToken = 'amostra';
const kOrders: readonly OpenOrder[] = [
  { id: 'amostra-back', tokenId: kToken, side: 'BUY', price: '0.49', originalSize: '25', sizeMatched: '0' },
  { id: 'amostra-lay', tokenId: kToken, side: 'SELL', price: '0.54', originalSize: '25', sizeMatched: '0' },
];
const kPosition: Position = { size: 40, avgPrice: 0.48, oppSize: 0, oppAvg: 0 };
const kRealised: Realised = { value: 1.2, known: true };

export function SampleLadderGrid({ layout, skin }: { layout: LadderLayout; skin: LadderSkin }) {
  const grid = useRef<LadderGridHandle>(null);
  useLayoutEffect(() => grid.current?.centre(), [skin.rowHeight, layout.invertOdds]);
  return (
    <LadderGrid
      ref={grid}
      layout={layout}
      skin={skin}
      money={false}
      position={kPosition}
      realised={kRealised}
      fees={null}
      orders={kOrders}
      tokenId={kToken}
      oppTokenId={null}
      clicks={[]}
      book={kSampleBook}
    />
  );
}
