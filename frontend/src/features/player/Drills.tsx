import { useEffect, useRef, useState } from 'react';
import { useT } from '../../i18n';
import { type WordMark, compareDictation, dictationScore } from './drills';
import type { Drills } from './useDrills';

/** The drills' switches over the picture's top-left corner. */
export function DrillBar({ drills, shown, onExplain, onShadow }: { drills: Drills; shown: boolean; onExplain?: () => void; onShadow?: () => void }) {
  const t = useT();
  const s = drills.settings;
  if (!shown && !drills.dictation) return null;
  const toggle = (on: boolean) => 'drill-toggle' + (on ? ' on' : '');
  return (
    <div className="drill-bar" data-testid="drill-bar" onClick={(e) => e.stopPropagation()}>
      <button className={toggle(s.autoPause)} data-testid="drill-autopause" aria-pressed={s.autoPause} title={t('每句结束后暂停（P）')} onClick={() => drills.setSettings({ autoPause: !s.autoPause })}>
        {t('逐句暂停')}
      </button>
      <button className={toggle(s.repeat > 1)} data-testid="drill-repeat" title={t('每句重复播放的次数（N）')} onClick={() => drills.onKey('n')}>
        {t('重复 ×{count}', { count: s.repeat })}
      </button>
      <button className={toggle(drills.slow)} data-testid="drill-slow" title={t('放慢重播这一句（V）')} onClick={drills.playSlower}>
        {t('慢速')}
      </button>
      <button className={toggle(s.blind)} data-testid="drill-blind" aria-pressed={s.blind} title={t('先听后看：字幕在这一句播完后才显示（B，H 立即显示）')} onClick={() => drills.setSettings({ blind: !s.blind })}>
        {t('盲听')}
      </button>
      <button className={toggle(drills.dictation)} data-testid="drill-dictation" aria-pressed={drills.dictation} title={t('听写（D）')} onClick={() => drills.onKey('d')}>
        {t('听写')}
      </button>
      {onShadow && (
        <button className="drill-toggle" data-testid="shadow-line" title={t('录下自己跟读这一句（O）')} onClick={onShadow}>
          {t('跟读')}
        </button>
      )}
      {onExplain && (
        <button className="drill-toggle" data-testid="explain-line" title={t('用 AI 解释这一句（E）')} onClick={onExplain}>
          {t('解释这一句')}
        </button>
      )}
    </div>
  );
}

/** A line's words marked ok, wrong, missing or extra. */
export function Marks({ marks, testId = 'dictation-marks' }: { marks: WordMark[]; testId?: string }) {
  return (
    <p className="dictation-marks" data-testid={testId}>
      {marks.map((m, i) => (
        <span key={i} className={`dict-word dict-${m.status}`} data-status={m.status}>
          {m.word}
        </span>
      ))}
    </p>
  );
}

/** Dictation: type the line just heard, then see it word by word against the line. */
export function DictationPanel({ drills, line }: { drills: Drills; line: { index: number; text: string } | null }) {
  const t = useT();
  const [typed, setTyped] = useState('');
  const [marks, setMarks] = useState<WordMark[] | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const waiting = drills.dictating !== null && line !== null && line.index === drills.dictating;

  useEffect(() => {
    setTyped('');
    setMarks(null);
    if (waiting) input.current?.focus();
  }, [waiting, line?.index]);

  if (!drills.dictation) return null;
  const check = () => {
    if (!line) return;
    setMarks(compareDictation(line.text, typed));
    drills.submitDictation(line.index);
  };
  const next = () => {
    input.current?.blur();
    drills.continueAfterDictation();
  };
  return (
    <div className="dictation-panel" data-testid="dictation-panel" onClick={(e) => e.stopPropagation()}>
      {!waiting ? (
        <p className="muted">{t('播放视频：每句结束时会暂停，请输入你听到的内容。')}</p>
      ) : marks ? (
        <>
          <Marks marks={marks} />
          <p className="dictation-score" data-testid="dictation-score">
            {t('答对 {count}%', { count: dictationScore(marks) })}
          </p>
          <div className="dictation-actions">
            <button className="button small" onClick={drills.replayLine}>
              {t('重听这一句')}
            </button>
            <button className="button small primary" data-testid="dictation-next" autoFocus onClick={next}>
              {t('下一句')}
            </button>
          </div>
        </>
      ) : (
        <form
          className="dictation-form"
          onSubmit={(e) => {
            e.preventDefault();
            check();
          }}
        >
          <input
            ref={input}
            className="text-field"
            data-testid="dictation-input"
            value={typed}
            placeholder={t('输入你听到的内容')}
            aria-label={t('输入你听到的内容')}
            onChange={(e) => setTyped(e.target.value)}
          />
          <button className="button small" type="button" onClick={drills.replayLine}>
            {t('重听这一句')}
          </button>
          <button className="button small primary" type="submit" data-testid="dictation-check">
            {t('核对')}
          </button>
        </form>
      )}
    </div>
  );
}
