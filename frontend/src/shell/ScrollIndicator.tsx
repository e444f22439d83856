import { type RefObject, useEffect, useState } from 'react';

export interface ThumbGeometry {
  visible: boolean;
  track: number;
  thumb: number;
  offset: number;
}

/** Thumb length and position for a scroll area; hidden when it overflows by 2 px or less. */
export function thumbGeometry(clientHeight: number, scrollHeight: number, scrollTop: number): ThumbGeometry {
  const track = Math.max(40, clientHeight - 10);
  if (scrollHeight - clientHeight <= 2 || scrollHeight <= 0) return { visible: false, track, thumb: 0, offset: 0 };
  const thumb = Math.min(track, Math.max(36, Math.round((clientHeight / scrollHeight) * track)));
  const maxScroll = scrollHeight - clientHeight;
  const offset = Math.round((Math.min(Math.max(scrollTop, 0), maxScroll) / maxScroll) * (track - thumb));
  return { visible: true, track, thumb, offset };
}

export const SCROLL_HIDE_MS = 700;

export function ScrollIndicator({ target }: { target: RefObject<HTMLElement | null> }) {
  const [geo, setGeo] = useState<ThumbGeometry | null>(null);
  const [active, setActive] = useState(false);
  useEffect(() => {
    const el = target.current;
    if (!el) return;
    let timer: number | undefined;
    const measure = () => setGeo(thumbGeometry(el.clientHeight, el.scrollHeight, el.scrollTop));
    const onScroll = () => {
      measure();
      setActive(true);
      window.clearTimeout(timer);
      timer = window.setTimeout(() => setActive(false), SCROLL_HIDE_MS);
    };
    el.addEventListener('scroll', onScroll, { passive: true });
    let ro: ResizeObserver | undefined;
    if (typeof ResizeObserver !== 'undefined') {
      ro = new ResizeObserver(measure);
      ro.observe(el);
    }
    measure();
    return () => {
      el.removeEventListener('scroll', onScroll);
      ro?.disconnect();
      window.clearTimeout(timer);
    };
  }, [target]);
  if (!geo?.visible) return null;
  return (
    <div className={'scroll-indicator' + (active ? ' is-active' : '')} style={{ height: geo.track }} aria-hidden="true">
      <div className="scroll-thumb" style={{ height: geo.thumb, transform: `translateY(${geo.offset}px)` }} />
    </div>
  );
}
