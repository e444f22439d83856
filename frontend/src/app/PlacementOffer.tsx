// After the first-run dialog, the vocabulary-size test is offered once, beside the window rather
// than over it: nothing else waits for it, and "Later" leaves it on the Words page.
import { type ComponentType, useEffect, useState } from 'react';
import { useT } from '../i18n';
import { onFirstRunComplete } from '../features/account';
import './placementOffer.css';

type PlacementTest = ComponentType<{ onClose?: (done: string | null) => void }>;

export function PlacementOffer() {
  const t = useT();
  const [state, setState] = useState<'hidden' | 'offer' | 'test' | 'done'>('hidden');
  const [Test, setTest] = useState<PlacementTest | null>(null);
  const [done, setDone] = useState<string | null>(null);
  useEffect(() => onFirstRunComplete(() => setState('offer')), []);

  const take = () => {
    setState('test');
    // The test needs the frequency list and the dictionary: loaded only when taken.
    import('../features/learning').then(
      (m) => setTest(() => m.PlacementTest),
      () => setState('offer'),
    );
  };

  if (state === 'hidden') return null;
  if (state === 'test') {
    return Test ? (
      <Test
        onClose={(message) => {
          setDone(message);
          setState(message ? 'done' : 'hidden');
        }}
      />
    ) : null;
  }
  return (
    <section className="placement-offer" role="region" aria-labelledby="placement-offer-title" data-testid="placement-offer">
      {state === 'done' ? (
        <p role="status" data-testid="placement-offer-done">
          {done}
        </p>
      ) : (
        <>
          <h3 id="placement-offer-title">{t('测一测你的英语词汇量？')}</h3>
          <p>{t('约 40 个词，两分钟左右。认识的词会标为已认识，字幕里只突出你不认识的词。')}</p>
          <p className="muted">{t('以后也可以在“单词”页面进行。')}</p>
        </>
      )}
      <div className="placement-offer-actions">
        {state === 'offer' && (
          <button type="button" className="button primary" data-testid="placement-offer-take" onClick={take}>
            {t('开始测试')}
          </button>
        )}
        <button type="button" className="button" data-testid="placement-offer-later" onClick={() => setState('hidden')}>
          {state === 'done' ? t('关闭') : t('以后再说')}
        </button>
      </div>
    </section>
  );
}
