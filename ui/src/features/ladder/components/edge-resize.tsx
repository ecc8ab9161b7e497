import { windowOps } from '../api/ladder-api';

const kEdges = ['top', 'bottom', 'left', 'right', 'top-left', 'top-right', 'bottom-left', 'bottom-right'] as const;

/** Thin handles on the frameless window's edges and corners; a press hands the resize to the window system. */
export function EdgeResize() {
  return (
    <>
      {kEdges.map((edge) => (
        <div
          key={edge}
          className={`lw-edge lw-edge-${edge}`}
          data-edge={edge}
          onMouseDown={(e) => {
            if (e.button !== 0) return;
            e.preventDefault();
            void windowOps.startResize(edge).catch((err) => console.warn('[ladder] redimensionar:', err));
          }}
        />
      ))}
    </>
  );
}
