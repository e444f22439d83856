import type { ReactElement } from 'react';

// Player glyphs as SVG: the web view may have no emoji or symbol font.
const paths: Record<string, ReactElement> = {
  play: <path d="M7 5v14l12-7z" fill="currentColor" stroke="none" />,
  pause: <path d="M7 5h4v14H7zm6 0h4v14h-4z" fill="currentColor" stroke="none" />,
  prev: <path d="M6 5v14M19 5 9 12l10 7z" />,
  next: <path d="M18 5v14M5 5l10 7-10 7z" />,
  pin: <path d="M9 4h6l-1 6 4 4H6l4-4zM12 14v7" />,
  immersive: <path d="M4 9V4h5M20 9V4h-5M4 15v5h5M20 15v5h-5" />,
  sidebar: <path d="M3 4h18v16H3zM15 4v16" />,
  fullscreen: <path d="M4 10V4h6M14 4h6v6M20 14v6h-6M10 20H4v-6" />,
  volume: <path d="M11 5 6 9H3v6h3l5 4zM15.5 8.5a5 5 0 0 1 0 7M18.5 5.5a9 9 0 0 1 0 13" />,
  mute: <path d="M11 5 6 9H3v6h3l5 4zM16 9l6 6M22 9l-6 6" />,
};

export function PlayerIcon({ name, size = 18 }: { name: keyof typeof paths; size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={1.9} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      {paths[name]}
    </svg>
  );
}
