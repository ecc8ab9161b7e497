// The ladder drawn with the edited settings: the real grid, supplied by the app, on a sample book.
import { createContext, useContext, type ComponentType, type CSSProperties } from 'react';
import type { LadderLayout } from './layout';
import { ladderSkinVars } from './skin-vars';
import type { LadderSkin } from './skin';

/** The grid a preview shows: the ladder's own grid component on a sample book, sized by the skin. */
export type PreviewGrid = ComponentType<{ layout: LadderLayout; skin: LadderSkin }>;

const PreviewGridContext = createContext<PreviewGrid | null>(null);

/** Where the app puts the ladder's grid for every settings preview (this library cannot reach the ladder itself). */
export const PreviewGridProvider = PreviewGridContext.Provider;

/** Rows the preview shows below its header. */
export const kPreviewRows = 9;

export interface LadderPreviewProps {
  layout: LadderLayout;
  skin: LadderSkin;
  title: string;
  /** Shows a selection header above the grid. */
  selection?: string;
}

/** The edited skin is set on the preview itself, so it shows whatever the window's theme. */
export function LadderPreview({ layout, skin, title, selection }: LadderPreviewProps) {
  const Grid = useContext(PreviewGridContext);
  const height = Math.max(16, skin.rowHeight) + kPreviewRows * skin.rowHeight + 2;
  const style = ladderSkinVars(skin) as CSSProperties;
  return (
    <figure className="ladder-preview" aria-label={title} style={style}>
      {selection !== undefined ? <div className="lp-selection">{selection}</div> : null}
      <div className="lp-grid" style={{ height }}>
        {Grid ? <Grid layout={layout} skin={skin} /> : null}
      </div>
    </figure>
  );
}
