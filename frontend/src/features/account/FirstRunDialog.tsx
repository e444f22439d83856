import { useRef, useState } from 'react';
import { setLanguagePreference, useT } from '../../i18n';
import { type NativeLanguage, HTML_LANG, NATIVE_LANGUAGES, nativeToLocale } from '../../lib/languages';
import { useShell } from '../../shell/context';
import { onArrowKeys, useModalFocus } from '../../lib/a11y';
import { notifyFirstRunComplete } from './firstRun';
import { setLanguageProfile, useLanguageProfile } from './profile';
import { useSignIn } from './signIn';
import './account.css';

/** Whether the first-run dialog belongs on screen now. */
export function shouldShowFirstRun(s: { accountChecked: boolean; explicit: boolean; signInOpen: boolean }): boolean {
  return s.accountChecked && !s.explicit && !s.signInOpen;
}

/** Shown over the main window until the native language has been chosen once. */
export function FirstRunDialog() {
  const { state, api } = useShell();
  const profile = useLanguageProfile();
  const signIn = useSignIn();
  if (!shouldShowFirstRun({ accountChecked: state.accountChecked, explicit: profile.explicit, signInOpen: signIn.isOpen })) return null;
  const offerSignIn = api.nativeAvailable && !state.session?.user?.id && signIn.open !== null;
  return <FirstRunContent initial={profile.nativeLanguage} onSignIn={offerSignIn ? signIn.open : null} />;
}

function FirstRunContent({ initial, onSignIn }: { initial: NativeLanguage; onSignIn: (() => void) | null }) {
  const t = useT();
  const [chosen, setChosen] = useState<NativeLanguage>(initial);
  const dialog = useRef<HTMLDivElement>(null);
  const selected = useRef<HTMLButtonElement>(null);
  useModalFocus(dialog, selected);

  const choose = (code: NativeLanguage) => {
    setChosen(code);
    // The interface follows at once, so the rest of the dialog reads in the chosen language.
    setLanguagePreference(nativeToLocale(code));
  };

  return (
    <div className="lib-modal-backdrop first-run-backdrop">
      <div ref={dialog} className="lib-modal first-run" role="dialog" aria-modal="true" aria-labelledby="first-run-title" data-testid="first-run-dialog">
        <h2 id="first-run-title">{t('选择你的母语')}</h2>
        <p className="muted first-run-hint">{t('界面语言、词典和翻译将默认使用这门语言，之后可在设置中更改。')}</p>
        <div className="first-run-tiles" role="radiogroup" aria-labelledby="first-run-title" onKeyDown={(e) => onArrowKeys(e, 'radio')}>
          {NATIVE_LANGUAGES.map((n) => (
            <button
              key={n.code}
              ref={n.code === chosen ? selected : undefined}
              type="button"
              role="radio"
              aria-checked={n.code === chosen}
              tabIndex={n.code === chosen ? 0 : -1}
              className={'first-run-tile' + (n.code === chosen ? ' selected' : '')}
              data-code={n.code}
              lang={HTML_LANG[nativeToLocale(n.code)]}
              onClick={() => choose(n.code)}
            >
              {n.name}
            </button>
          ))}
        </div>
        <div className="first-run-actions">
          {onSignIn && (
            <span className="first-run-signin">
              {t('已有账号？')}{' '}
              <button type="button" className="link-button" data-testid="first-run-sign-in" onClick={onSignIn}>
                {t('登录以同步')}
              </button>
            </span>
          )}
          <button type="button" className="button primary" data-testid="first-run-start" onClick={() => (setLanguageProfile({ nativeLanguage: chosen, learningLanguage: 'en' }), notifyFirstRunComplete())}>
            {t('开始使用')}
          </button>
        </div>
      </div>
    </div>
  );
}
