import { describe, expect, it } from 'vitest';
import type { EmailChallenge } from '../../api/types';
import {
  accountErrorText,
  dialogReducer,
  emailControls,
  initialDialogState,
  isValidEmail,
  resendSeconds,
  retryAfterSeconds,
  secondsLeft,
} from './signInLogic';

describe('e-mail address check', () => {
  it.each([
    ['ann@example.com', true],
    ['  ann@example.com  ', true],
    ['a@b.c', true],
    ['ann@mail.example.co.uk', true],
    ['ann@example', false],
    ['@example.com', false],
    ['ann@.com', false],
    ['ann@example.', false],
    ['ann smith@example.com', false],
    ['ann@@example.com', false],
    ['', false],
  ])('%j → %s', (address, valid) => {
    expect(isValidEmail(address)).toBe(valid);
  });
});

describe('resend wait', () => {
  it.each([
    [{ resendAfter: 30 }, 30],
    [{ resendAfter: 0 }, 60],
    [{ resendAfter: -5 }, 60],
    [{} as EmailChallenge, 60],
    [null, 60],
  ])('challenge %j waits %d s', (challenge, want) => {
    expect(resendSeconds(challenge as EmailChallenge | null)).toBe(want);
  });

  it('counts whole seconds up and stops at zero', () => {
    expect([secondsLeft(10_000, 0), secondsLeft(10_000, 9_001), secondsLeft(10_000, 10_000), secondsLeft(10_000, 20_000)]).toEqual([10, 1, 0, 0]);
  });
});

describe('account error texts', () => {
  it.each([
    // the client's messages carrying a value keep it in the translation
    ['请求过于频繁，请在 30 秒后重试。', 'Too many requests. Please try again in 30 seconds.'],
    ['请求失败（weird_code），请稍后重试。', 'Request failed (weird_code). Please try again later.'],
    ['服务暂时不可用（502），请稍后重试。', 'The service is unavailable (502). Please try again later.'],
    ['Google 登录失败（server_error）。', 'Google sign-in failed (server_error).'],
    ['切换账号本地词库失败：disk full', 'Could not switch the local vocabulary to this account: disk full'],
    // fixed messages are catalogue keys
    ['  验证码错误，请检查后重试。 ', 'Incorrect code. Please check it and try again.'],
    ['登录已失效，请重新登录。', 'Your session has expired. Please sign in again.'],
    ['已取消 Google 登录。', 'Google sign-in was canceled.'],
    // a text the catalogue does not know becomes the fallback's detail; an empty one gives the fallback
    ['unknown method', 'Sign-in failed: unknown method'],
    ['', 'Sign-in failed'],
  ])('%j', (raw, want) => {
    expect(accountErrorText(new Error(raw), 'en', '登录失败')).toBe(want);
  });

  it('renders the same message in another interface language', () => {
    expect(accountErrorText('请求过于频繁，请在 12 秒后重试。', 'fr', '登录失败')).toBe('Trop de requêtes. Réessayez dans 12 secondes.');
    expect(accountErrorText('请求过于频繁，请在 12 秒后重试。', 'zh', '登录失败')).toBe('请求过于频繁，请在 12 秒后重试。');
  });

  it.each([
    ['请求过于频繁，请在 45 秒后重试。', 45],
    ['请求过于频繁，请稍后再试。', 0],
    ['验证码错误，请检查后重试。', 0],
  ])('reads the wait of %j', (raw, want) => {
    expect(retryAfterSeconds(new Error(raw))).toBe(want);
  });
});

describe('sign-in dialog steps', () => {
  const challenge = { challengeId: 'c1', expiresIn: 600, resendAfter: 45 };

  it('sending moves to the code step with a fresh field and the service’s wait', () => {
    let s = dialogReducer(initialDialogState, { type: 'email', value: 'ann@example.com' });
    s = dialogReducer(s, { type: 'code', value: '99' });
    s = dialogReducer(s, { type: 'start', busy: 'send' });
    expect(emailControls(s, 0)).toMatchObject({ canSend: false, canVerify: false });
    s = dialogReducer(s, { type: 'sent', challenge, now: 1_000 });
    expect(s).toMatchObject({ challenge, code: '', sent: true, busy: null, resendUntil: 46_000 });
    expect(emailControls(s, 1_000)).toMatchObject({ wait: 45, canResend: false, canSend: false });
    expect(emailControls(s, 46_000)).toMatchObject({ wait: 0, canResend: true, canSend: true });
  });

  it.each([
    ['12a3b4c5d6e7', '123456', true],
    ['12345', '12345', false],
    ['1234567', '123456', true],
    ['', '', false],
  ])('code input %j keeps %j (verify enabled: %s)', (input, kept, enabled) => {
    let s = dialogReducer(initialDialogState, { type: 'sent', challenge, now: 0 });
    s = dialogReducer(s, { type: 'code', value: input });
    expect(s.code).toBe(kept);
    expect(emailControls(s, 0).canVerify).toBe(enabled);
  });

  it('a rate limit extends the wait; "Change email" drops the challenge but keeps the wait', () => {
    let s = dialogReducer(initialDialogState, { type: 'sent', challenge: { ...challenge, resendAfter: 10 }, now: 0 });
    s = dialogReducer(s, { type: 'start', busy: 'send' });
    s = dialogReducer(s, { type: 'failed', error: 'Too many requests', retryAfter: 30, now: 5_000 });
    expect(s).toMatchObject({ busy: null, error: 'Too many requests', sent: false, resendUntil: 35_000 });
    s = dialogReducer(s, { type: 'changeEmail' });
    expect(s.challenge).toBeNull();
    expect(emailControls(s, 6_000)).toMatchObject({ wait: 29, canSend: false });
    // a failure without a wait never shortens the running one
    s = dialogReducer(s, { type: 'failed', error: 'x' });
    expect(s.resendUntil).toBe(35_000);
  });
});
