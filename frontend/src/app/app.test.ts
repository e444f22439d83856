import { describe, expect, it, vi } from 'vitest';
import { planStartup } from './boot';

describe('start-up plan', () => {
  it.each([
    ['', true, false, { view: 'main', markRevealed: true, showAfterRender: false }],
    ['', true, true, { view: 'main', markRevealed: false, showAfterRender: false }],
    ['', false, false, { view: 'main', markRevealed: false, showAfterRender: false }],
    ['?view=player&videoId=abcd', true, false, { view: 'player', videoId: 'abcd', markRevealed: true, showAfterRender: true }],
    ['?view=player', true, false, { view: 'player', videoId: '', markRevealed: false, showAfterRender: false }],
    ['?view=player&videoId=abcd', false, false, { view: 'player', markRevealed: false, showAfterRender: false }],
    ['?view=other&videoId=abcd', true, false, { view: 'main', videoId: '' }],
  ] as const)('%s native=%s revealed=%s', (search, native, revealed, expected) => {
    expect(planStartup(search, native, revealed)).toMatchObject(expected);
  });
});

describe('dictionary start-up wiring', () => {
  async function wired(native: boolean) {
    const { shellHooks } = await import('../shell/hooks');
    const { connectDictionary } = await import('./features');
    const d = {
      setBase: vi.fn(),
      start: vi.fn(),
      loadEnglish: vi.fn(async () => {}),
      checkPackage: vi.fn(async () => {}),
      getMode: vi.fn(() => 'ja' as const),
      onDictionaryUpdated: vi.fn(),
    };
    const off = connectDictionary(shellHooks, { native, load: async () => d });
    const settle = () => new Promise((r) => setTimeout(r, 0));
    await settle();
    return { d, hooks: shellHooks, off, settle };
  }

  it('follows the shell hooks and stops after disconnecting', async () => {
    const { d, hooks, off, settle } = await wired(true);
    expect(d.start).toHaveBeenCalledTimes(1);
    hooks.runtimeArrived.run({ bridgeUrl: 'http://127.0.0.1:5000/' } as never);
    hooks.afterSplash.run();
    hooks.pageShown.run('library');
    await settle();
    expect(d.loadEnglish).not.toHaveBeenCalled(); // the built-in data waits for the words page
    hooks.pageShown.run('dictionary');
    hooks.dictionaryCheck.run();
    hooks.dictionaryUpdated.run('englishKorean');
    await settle();
    expect(d.setBase).toHaveBeenCalledWith('http://127.0.0.1:5000/');
    expect(d.loadEnglish).toHaveBeenCalledTimes(1);
    expect(d.checkPackage).toHaveBeenCalledWith('ja');
    expect(d.onDictionaryUpdated).toHaveBeenCalledWith('englishKorean');
    off();
    hooks.pageShown.run('dictionary');
    hooks.dictionaryCheck.run();
    await settle();
    expect(d.loadEnglish).toHaveBeenCalledTimes(1);
    expect(d.checkPackage).toHaveBeenCalledTimes(1);
  });

  it('leaves the base unset without a real native side (showcase names no live bridge)', async () => {
    const { d, hooks, off, settle } = await wired(false);
    hooks.runtimeArrived.run({ bridgeUrl: 'http://127.0.0.1:48215' } as never);
    await settle();
    expect(d.setBase).not.toHaveBeenCalled();
    off();
  });
});
