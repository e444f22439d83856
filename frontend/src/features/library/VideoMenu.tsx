import type { VideoItem } from '../../api/types';
import { useEffect, useRef } from 'react';
import { useT } from '../../i18n';
import { onArrowKeys } from '../../lib/a11y';

export interface VideoMenuActions {
  play: (v: VideoItem) => void;
  transcribe: (v: VideoItem) => void;
  translate: (v: VideoItem) => void;
  importSubtitle: (v: VideoItem) => void;
  rename: (v: VideoItem) => void;
  showFolder: (v: VideoItem) => void;
  remove: (v: VideoItem) => void;
}

/** A video's context menu; each item closes it before it acts. */
export function VideoMenu(props: {
  video: VideoItem;
  left: number;
  top: number;
  transcribing: boolean;
  translating: boolean;
  onClose: () => void;
  actions: VideoMenuActions;
}) {
  const t = useT();
  const { actions } = props;
  const menu = useRef<HTMLDivElement>(null);
  // Focus moves to the first item and, when the menu closes, back to what opened it.
  useEffect(() => {
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const box = menu.current;
    box?.querySelector<HTMLElement>('[role=menuitem]:not(:disabled)')?.focus();
    return () => {
      const lost = !document.activeElement || document.activeElement === document.body || !!box?.contains(document.activeElement);
      if (opener?.isConnected && lost) opener.focus();
    };
  }, []);
  const item = (fn: (v: VideoItem) => void) => () => {
    props.onClose();
    fn(props.video);
  };
  return (
    <div ref={menu} className="context-menu" role="menu" aria-label={props.video.title || props.video.videoId} onKeyDown={(e) => onArrowKeys(e, 'menuitem', { choose: false })} style={{ left: props.left, top: props.top }} data-testid="video-menu">
      <button role="menuitem" onClick={item(actions.play)}>
        {t('播放视频')}
      </button>
      <button role="menuitem" disabled={props.transcribing} onClick={item(actions.transcribe)}>
        {t('生成英文字幕')}
      </button>
      <button role="menuitem" disabled={props.translating} onClick={item(actions.translate)}>
        {t('翻译字幕（AI）')}
      </button>
      <button role="menuitem" onClick={item(actions.importSubtitle)}>
        {t('导入字幕文件')}
      </button>
      <button role="menuitem" onClick={item(actions.rename)}>
        {t('重命名')}
      </button>
      <button role="menuitem" onClick={item(actions.showFolder)}>
        {t('在文件管理器中显示')}
      </button>
      <hr />
      <button role="menuitem" className="danger" onClick={item(actions.remove)}>
        {t('删除视频')}
      </button>
    </div>
  );
}
