// Inline icons: drawn as SVG so they never depend on a font having the glyph.
import type { ReactNode } from 'react';

export type IconName =
  | 'collapse'
  | 'expand'
  | 'pin'
  | 'minimize'
  | 'close'
  | 'copy'
  | 'chart'
  | 'soundOn'
  | 'soundOff'
  | 'settings'
  | 'lock'
  | 'edit'
  | 'warning'
  | 'undo'
  | 'star'
  | 'shown'
  | 'hidden'
  | 'globe'
  | 'document';

const kStroke = { fill: 'none', stroke: 'currentColor', strokeWidth: 1.4, strokeLinecap: 'round', strokeLinejoin: 'round' } as const;

const kPaths: Readonly<Record<IconName, ReactNode>> = {
  collapse: <path d="M2 8 L6 4 L10 8" {...kStroke} />,
  expand: <path d="M2 4 L6 8 L10 4" {...kStroke} />,
  pin: <path d="M4 1h4l-.6 3.2L9.5 6.5H6.6L6 11l-.6-4.5H2.5l2.1-2.3z" fill="currentColor" />,
  minimize: <path d="M2.5 8.5 H9.5" {...kStroke} />,
  close: <path d="M3 3 L9 9 M9 3 L3 9" {...kStroke} />,
  copy: (
    <g {...kStroke} strokeWidth={1.2}>
      <rect x="4" y="1.5" width="6.5" height="6.5" rx="1" />
      <path d="M8 9.5v.5a1 1 0 0 1-1 1H2.5a1 1 0 0 1-1-1V5.5a1 1 0 0 1 1-1H3" />
    </g>
  ),
  chart: (
    <g fill="currentColor">
      <rect x="1" y="7" width="2" height="4" />
      <rect x="5" y="4" width="2" height="7" />
      <rect x="9" y="1" width="2" height="10" />
    </g>
  ),
  soundOn: (
    <g>
      <path d="M1.5 4.5 H3.5 L6.5 2 V10 L3.5 7.5 H1.5 Z" fill="currentColor" />
      <path d="M8.2 4.2 a2.5 2.5 0 0 1 0 3.6 M9.6 2.8 a4.5 4.5 0 0 1 0 6.4" {...kStroke} strokeWidth={1.1} />
    </g>
  ),
  soundOff: (
    <g>
      <path d="M1.5 4.5 H3.5 L6.5 2 V10 L3.5 7.5 H1.5 Z" fill="currentColor" />
      <path d="M8 4.5 L11 7.5 M11 4.5 L8 7.5" {...kStroke} strokeWidth={1.1} />
    </g>
  ),
  settings: (
    <g {...kStroke} strokeWidth={1.2}>
      <circle cx="6" cy="6" r="1.8" />
      <path d="M6 1 V2.6 M6 9.4 V11 M1 6 H2.6 M9.4 6 H11 M2.5 2.5 L3.6 3.6 M8.4 8.4 L9.5 9.5 M2.5 9.5 L3.6 8.4 M8.4 3.6 L9.5 2.5" />
    </g>
  ),
  lock: (
    <g>
      <rect x="2" y="5.5" width="8" height="5.5" rx="1" fill="currentColor" />
      <path d="M3.8 5.5 V4 a2.2 2.2 0 0 1 4.4 0 V5.5" {...kStroke} strokeWidth={1.2} />
    </g>
  ),
  edit: <path d="M2 10 L2.5 7.8 L8 2.3 L9.7 4 L4.2 9.5 Z" {...kStroke} strokeWidth={1.1} />,
  warning: (
    <g>
      <path d="M6 1.5 L11 10.5 H1 Z" {...kStroke} strokeWidth={1.1} />
      <path d="M6 4.8 V7.2 M6 8.8 V9" {...kStroke} strokeWidth={1.2} />
    </g>
  ),
  undo: <path d="M3.5 2.5 V5.5 H6.5 M3.8 5.3 A4 4 0 1 1 3 8" {...kStroke} strokeWidth={1.2} />,
  star: <path d="M6 1 L7.5 4.2 L11 4.6 L8.4 7 L9.1 10.5 L6 8.8 L2.9 10.5 L3.6 7 L1 4.6 L4.5 4.2 Z" fill="currentColor" />,
  shown: <circle cx="6" cy="6" r="3.5" fill="currentColor" />,
  hidden: <circle cx="6" cy="6" r="3.3" {...kStroke} strokeWidth={1.1} strokeDasharray="1.6 1.2" />,
  globe: (
    <g {...kStroke} strokeWidth={1.1}>
      <circle cx="6" cy="6" r="4.8" />
      <path d="M1.2 6 H10.8 M6 1.2 C3.8 3.6 3.8 8.4 6 10.8 M6 1.2 C8.2 3.6 8.2 8.4 6 10.8" />
    </g>
  ),
  document: (
    <g {...kStroke} strokeWidth={1.1}>
      <path d="M2.5 1 H7.5 L9.5 3 V11 H2.5 Z M7.5 1 V3 H9.5" />
      <path d="M4 5.5 H8 M4 7.5 H8 M4 9.3 H6.5" />
    </g>
  ),
};

/** A 12 × 12 icon in the text colour; `size` scales it. Decorative: the button around it carries the label. */
export function Icon({ name, size = 12 }: { name: IconName; size?: number }) {
  return (
    <svg className="icon" data-icon={name} width={size} height={size} viewBox="0 0 12 12" aria-hidden="true" focusable="false">
      {kPaths[name]}
    </svg>
  );
}
