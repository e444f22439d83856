import { useEffect, useRef, useState } from 'react';
import type { VideoItem } from '../../api/types';
import type { TFunction } from '../../i18n';
import { useModalFocus } from '../../lib/a11y';

export function RenameDialog(props: {
  video: VideoItem;
  t: TFunction;
  onClose: () => void;
  onSave: (title: string) => Promise<void>;
  translate: (e: unknown) => string;
}) {
  const { t } = props;
  const [title, setTitle] = useState(props.video.title);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const dialog = useRef<HTMLFormElement>(null);
  useModalFocus(dialog, input);
  useEffect(() => input.current?.select(), []);
  const close = () => !saving && props.onClose();
  const save = async () => {
    const v = title.trim();
    if (!v) {
      setError(t('标题不能为空'));
      return;
    }
    setSaving(true);
    setError(null);
    try {
      await props.onSave(v);
    } catch (e) {
      setError(props.translate(e));
    } finally {
      setSaving(false);
    }
  };
  return (
    <div className="lib-modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <form
        ref={dialog}
        className="lib-modal"
        role="dialog"
        aria-modal="true"
        aria-labelledby="rename-title"
        data-testid="rename-dialog"
        onKeyDown={(e) => e.key === 'Escape' && close()}
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <h2 id="rename-title">{t('重命名视频')}</h2>
        <input ref={input} className="text-field" aria-label={t('标题')} value={title} autoFocus onChange={(e) => setTitle(e.target.value)} />
        {error && (
          <p className="lib-dialog-error" role="alert">
            {error}
          </p>
        )}
        <div className="lib-modal-actions">
          <button type="button" className="button" onClick={close} disabled={saving}>
            {t('取消')}
          </button>
          <button type="submit" className="button primary" disabled={saving || !title.trim()}>
            {t('保存')}
          </button>
        </div>
      </form>
    </div>
  );
}
