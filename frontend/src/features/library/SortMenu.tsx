import type { TFunction } from '../../i18n';
import type { SortDir } from '../../lib/settings';

export function SortMenu<T extends string>(props: {
  t: TFunction;
  options: Record<T, string>;
  value: T;
  dir: SortDir;
  onChange: (v: T, dir: SortDir) => void;
  testId: string;
}) {
  const { t } = props;
  return (
    <span className="sort-menu" data-testid={props.testId}>
      <label>
        <span className="muted">{t('排序方式')}</span>
        <select className="text-field small" value={props.value} onChange={(e) => props.onChange(e.target.value as T, props.dir)}>
          {(Object.keys(props.options) as T[]).map((k) => (
            <option key={k} value={k}>
              {t(props.options[k])}
            </option>
          ))}
        </select>
      </label>
      <select className="text-field small" aria-label={t('排序方式')} value={props.dir} onChange={(e) => props.onChange(props.value, e.target.value as SortDir)}>
        <option value="desc">{t('降序')}</option>
        <option value="asc">{t('升序')}</option>
      </select>
    </span>
  );
}
