import { languageName, useLocale, useT } from '../../i18n';

/**
 * A transcription stopped because the video is not in English: says so and offers to go on in the
 * language heard or stop. Shown by the player and by the library, wherever the failure appears.
 */
export function LanguageOffer(props: {
  /** The language code the speech program heard ("de"). */
  language: string;
  goOn: () => void;
  stop: () => void;
  /** Going on is unavailable (another run is busy, no native side). */
  disabled?: boolean;
  /** Prefix of the test ids: "<prefix>-language-offer", "-go-on", "-stop". */
  testId: string;
  className: string;
  /** The video's title, where the offer is not inside that video's own window. */
  subject?: string;
}) {
  const t = useT();
  const locale = useLocale();
  const language = languageName(props.language, locale);
  return (
    <div className={props.className} role="alert" data-testid={`${props.testId}-language-offer`}>
      {props.subject && <strong className="language-offer-subject">{props.subject}</strong>}
      <p>{t('该视频说的似乎是{language}，不是英语。本应用用于学习英语。', { language })}</p>
      <button className="button small" data-testid={`${props.testId}-language-go-on`} disabled={props.disabled} onClick={props.goOn}>
        {t('用{language}继续识别', { language })}
      </button>{' '}
      <button className="button small" data-testid={`${props.testId}-language-stop`} onClick={props.stop}>
        {t('停止识别')}
      </button>
    </div>
  );
}
