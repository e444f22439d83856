import { useState } from 'react';
import { useT } from '../../i18n';
import {
  CUSTOM_FONT,
  DEFAULT_STYLE,
  FONT_PRESETS,
  PRIMARY_BASE,
  SECONDARY_BASE,
  type SubtitleStyle,
  customFontList,
  customFontName,
  saveStyle,
  sizePercent,
  stepOpacity,
  stepSize,
} from './style';

type Sub = 'primary' | 'secondary' | 'background' | 'highlight';

function Stepper(props: { label: string; value: string; onStep: (dir: 1 | -1) => void; testId?: string }) {
  return (
    <div className="style-row">
      <span>{props.label}</span>
      <span className="stepper" data-testid={props.testId}>
        <button className="icon-button small" onClick={() => props.onStep(-1)} aria-label="−">
          −
        </button>
        <span className="stepper-value">{props.value}</span>
        <button className="icon-button small" onClick={() => props.onStep(1)} aria-label="+">
          +
        </button>
      </span>
    </div>
  );
}

/** A font preset select with a custom name field; `allowMatch` adds "Match primary subtitle" (the empty value). */
export function FontSelect(props: { value: string; onChange: (list: string) => void; allowMatch?: boolean; label: string }) {
  const t = useT();
  const preset = FONT_PRESETS.find(([, list]) => list === props.value);
  const isCustom = props.value !== '' && !preset;
  const [custom, setCustom] = useState(isCustom);
  const selectValue = props.allowMatch && props.value === '' && !custom ? '' : custom || isCustom ? CUSTOM_FONT : props.value;
  return (
    <>
      <select
        className="text-field small"
        aria-label={props.label}
        value={selectValue}
        onChange={(e) => {
          const v = e.target.value;
          if (v === CUSTOM_FONT) setCustom(true);
          else {
            setCustom(false);
            props.onChange(v);
          }
        }}
      >
        {props.allowMatch && <option value="">{t('与主字幕一致')}</option>}
        {FONT_PRESETS.map(([label, list]) => (
          <option key={label} value={list} translate="no">
            {label}
          </option>
        ))}
        <option value={CUSTOM_FONT}>{t('自定义字体…')}</option>
      </select>
      {(custom || isCustom) && (
        <input
          className="text-field small"
          defaultValue={isCustom ? customFontName(props.value) : ''}
          placeholder={t('字体名称')}
          aria-label={t('字体名称')}
          onChange={(e) => {
            const list = customFontList(e.target.value);
            if (list) props.onChange(list);
          }}
        />
      )}
    </>
  );
}

/** The caption style editor of the player's sidebar. */
export function StylePanel({ style, onChange }: { style: SubtitleStyle; onChange: (s: SubtitleStyle) => void }) {
  const t = useT();
  const [sub, setSub] = useState<Sub>('primary');
  const set = (patch: Partial<SubtitleStyle>) => {
    const next = { ...style, ...patch, preset: 'custom' as const };
    saveStyle(next);
    onChange(next);
  };
  const subs: [Sub, string][] = [
    ['primary', '主字幕'],
    ['secondary', '副字幕'],
    ['background', '背景'],
    ['highlight', '高亮'],
  ];
  return (
    <div className="side-body style-panel" data-testid="style-panel">
      <div className="sub-tabs">
        {subs.map(([id, key]) => (
          <button key={id} className={'pill' + (sub === id ? ' on' : '')} aria-pressed={sub === id} onClick={() => setSub(id)}>
            {t(key)}
          </button>
        ))}
      </div>
      {sub === 'primary' && (
        <>
          <div className="style-row">
            <span>{t('字体')}</span>
            <FontSelect label={t('字体')} value={style.fontFamily} onChange={(fontFamily) => set({ fontFamily })} />
          </div>
          <Stepper
            label={t('字号')}
            testId="primary-size"
            value={`${sizePercent(style.fontSize, PRIMARY_BASE)}%`}
            onStep={(d) => set({ fontSize: stepSize(style.fontSize, PRIMARY_BASE, d) })}
          />
          <div className="style-row">
            <span>{t('颜色')}</span>
            <input aria-label={t('颜色')} type="color" value={style.color} onChange={(e) => set({ color: e.target.value })} />
          </div>
          <label className="style-row">
            <span>{t('粗体')}</span>
            <input type="checkbox" checked={style.fontWeight >= 600} onChange={(e) => set({ fontWeight: e.target.checked ? 700 : 400 })} />
          </label>
        </>
      )}
      {sub === 'secondary' && (
        <>
          <div className="style-row">
            <span>{t('字体')}</span>
            <FontSelect label={t('字体')} allowMatch value={style.secondaryFontFamily} onChange={(secondaryFontFamily) => set({ secondaryFontFamily })} />
          </div>
          <Stepper
            label={t('字号')}
            value={`${sizePercent(style.secondaryFontSize, SECONDARY_BASE)}%`}
            onStep={(d) => set({ secondaryFontSize: stepSize(style.secondaryFontSize, SECONDARY_BASE, d) })}
          />
          <div className="style-row">
            <span>{t('颜色')}</span>
            <input aria-label={t('颜色')} type="color" value={style.secondaryColor} onChange={(e) => set({ secondaryColor: e.target.value })} />
          </div>
          <label className="style-row">
            <span>{t('粗体')}</span>
            <input type="checkbox" checked={style.secondaryFontWeight >= 600} onChange={(e) => set({ secondaryFontWeight: e.target.checked ? 700 : 400 })} />
          </label>
        </>
      )}
      {sub === 'background' && (
        <>
          <Stepper
            label={t('背景不透明度')}
            value={`${style.showBackground ? Math.round(style.backgroundOpacity / 5) * 5 : 0}%`}
            onStep={(d) => set(stepOpacity(style, d))}
          />
          <div className="style-row">
            <span>{t('背景颜色')}</span>
            <input aria-label={t('背景颜色')} type="color" value={style.backgroundColor} onChange={(e) => set({ backgroundColor: e.target.value })} />
          </div>
          <div className="style-row">
            <span>{t('圆角')}</span>
            <select aria-label={t('圆角')} className="text-field small" value={style.borderRadius} onChange={(e) => set({ borderRadius: Number(e.target.value) })}>
              <option value={0}>{t('直角')}</option>
              <option value={8}>{t('圆角')}</option>
              <option value={20}>{t('胶囊')}</option>
            </select>
          </div>
          <div className="style-row">
            <span>{t('阴影')}</span>
            <select aria-label={t('阴影')} className="text-field small" value={style.shadowStyle} onChange={(e) => set({ shadowStyle: e.target.value })}>
              <option value="none">{t('无')}</option>
              <option value="soft">{t('柔和')}</option>
              <option value="strong">{t('强烈')}</option>
              <option value="outline">{t('描边')}</option>
            </select>
          </div>
        </>
      )}
      {sub === 'highlight' && (
        <>
          <label className="style-row">
            <span>{t('单词高亮')}</span>
            <input type="checkbox" checked={style.karaokeHighlighting} onChange={(e) => set({ karaokeHighlighting: e.target.checked })} />
            <input type="color" value={style.wordHighlightColor} onChange={(e) => set({ wordHighlightColor: e.target.value })} />
          </label>
          <label className="style-row">
            <span>{t('已收藏单词高亮')}</span>
            <input type="checkbox" checked={style.savedWordHighlighting} onChange={(e) => set({ savedWordHighlighting: e.target.checked })} />
            <input type="color" value={style.savedWordColor} onChange={(e) => set({ savedWordColor: e.target.value })} />
          </label>
          <label className="style-row" title={t('生词以点线标出，忽略的词变淡。')}>
            <span>{t('单词状态颜色')}</span>
            <input type="checkbox" checked={style.wordStatusColors} onChange={(e) => set({ wordStatusColors: e.target.checked })} />
            <input type="color" value={style.newWordColor} onChange={(e) => set({ newWordColor: e.target.value })} />
          </label>
          <div className="style-row">
            <span>{t('下划线样式')}</span>
            <select aria-label={t('下划线样式')} className="text-field small" value={style.savedWordUnderlineStyle} onChange={(e) => set({ savedWordUnderlineStyle: e.target.value })}>
              <option value="wavy">{t('波浪线')}</option>
              <option value="dashed">{t('虚线')}</option>
              <option value="solid">{t('实线')}</option>
            </select>
          </div>
        </>
      )}
      <button
        className="button small"
        onClick={() => {
          saveStyle(DEFAULT_STYLE);
          onChange({ ...DEFAULT_STYLE });
        }}
      >
        {t('重置样式')}
      </button>
    </div>
  );
}
