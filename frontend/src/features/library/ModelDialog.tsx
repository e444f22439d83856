import { useEffect, useRef, useState } from 'react';
import { onArrowKeys, useModalFocus } from '../../lib/a11y';
import type { TFunction } from '../../i18n';
import { speechModelLabel } from './logic';

/** Offers a speech model after a local import, to download and transcribe with. */
export function ModelDialog(props: { t: TFunction; models: { id: string; name: string; sizeLabel: string; recommended?: boolean }[]; onClose: () => void; onChoose: (id: string) => void }) {
  const { t, models } = props;
  const [chosen, setChosen] = useState(() => (models.find((m) => m.recommended) ?? models[0])?.id ?? '');
  const dialog = useRef<HTMLDivElement>(null);
  const picked = useRef<HTMLButtonElement>(null);
  useModalFocus(dialog, picked);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && props.onClose();
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [props]);
  return (
    <div className="lib-modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && props.onClose()}>
      <div ref={dialog} className="lib-modal" role="dialog" aria-modal="true" aria-labelledby="model-title" data-testid="model-dialog">
        <h2 id="model-title">{t('选择语音识别模型')}</h2>
        <p className="muted">{t('已导入本地视频。下载离线 Whisper 模型即可自动生成英文字幕。')}</p>
        <div className="model-cards" role="radiogroup" aria-labelledby="model-title" onKeyDown={(e) => onArrowKeys(e, 'radio')}>
          {models.map((m) => (
            <button key={m.id} ref={chosen === m.id ? picked : undefined} role="radio" aria-checked={chosen === m.id} tabIndex={chosen === m.id ? 0 : -1} className={'quality-card' + (chosen === m.id ? ' selected' : '')} onClick={() => setChosen(m.id)}>
              <strong>{speechModelLabel(m)}</strong>
              <span className="muted">
                {m.sizeLabel}
                {m.recommended ? ` · ${t('推荐')}` : ''}
              </span>
            </button>
          ))}
        </div>
        <div className="lib-modal-actions">
          <button className="button" onClick={props.onClose}>
            {t('暂时跳过')}
          </button>
          <button className="button primary" disabled={!chosen} onClick={() => props.onChoose(chosen)}>
            {t('下载并转写')}
          </button>
        </div>
      </div>
    </div>
  );
}
