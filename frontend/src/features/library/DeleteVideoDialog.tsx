import { useRef, useState } from 'react';
import { useModalFocus } from '../../lib/a11y';
import type { VideoItem } from '../../api/types';
import type { TFunction } from '../../i18n';

/** Asks before a video and its folder are deleted: the files cannot be brought back. */
export function DeleteVideoDialog(props: {
  video: VideoItem;
  t: TFunction;
  onClose: () => void;
  onDelete: () => Promise<void>;
  translate: (e: unknown) => string;
}) {
  const { t } = props;
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const dialog = useRef<HTMLDivElement>(null);
  useModalFocus(dialog);
  const close = () => !busy && props.onClose();
  const remove = async () => {
    setBusy(true);
    setError(null);
    try {
      await props.onDelete();
    } catch (e) {
      setError(props.translate(e));
      setBusy(false);
    }
  };
  return (
    <div className="lib-modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <div ref={dialog} className="lib-modal" role="alertdialog" aria-modal="true" aria-labelledby="delete-video-title" data-testid="delete-video-dialog" onKeyDown={(e) => e.key === 'Escape' && close()}>
        <h2 id="delete-video-title">{t('删除这个视频？')}</h2>
        <p className="lib-dialog-text">{t('“{title}”的视频文件、封面和字幕会从资料库文件夹中删除，且无法撤销。收藏的单词会保留。', { title: props.video.title || props.video.videoId })}</p>
        {error && (
          <p className="lib-dialog-error" role="alert">
            {error}
          </p>
        )}
        <div className="lib-modal-actions">
          <button type="button" className="button" onClick={close} disabled={busy} autoFocus>
            {t('取消')}
          </button>
          <button type="button" className="button danger" data-testid="delete-video-confirm" onClick={() => void remove()} disabled={busy}>
            {t('删除')}
          </button>
        </div>
      </div>
    </div>
  );
}
