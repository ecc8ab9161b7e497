import { useState } from 'react';
import { LadderChart } from '../chart';
import { useSplitter } from './splitter';

interface Props {
  token: string;
  oppToken: string;
  conditionId: string;
  money: boolean;
  title: string;
  height: number;
  onHeightCommit(height: number): void;
}

/** The chart's panel; its header is the splitter (70 .. min(600, 60% of the window)), saved as `graficoHeight` on release. */
export function ChartPanel({ height, onHeightCommit, token, oppToken, conditionId, money, title }: Props) {
  const [dragged, setDragged] = useState<number | null>(null);
  const splitter = useSplitter({
    height,
    kind: 'chart',
    onChange: setDragged,
    onCommit: (h) => {
      setDragged(null);
      onHeightCommit(h);
    },
  });
  return (
    <section className="lw-chart" data-part="chart-panel">
      <LadderChart
        token={token}
        oppToken={oppToken || undefined}
        conditionId={conditionId}
        height={dragged ?? splitter.shown}
        money={money}
        title={title}
        onHeaderDrag={splitter.onPointerDown}
      />
    </section>
  );
}
