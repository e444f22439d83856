/**
 * The sign-in dialog without React: its steps as a reducer, the resend countdown, and how the
 * account client's error texts (fixed Simplified-Chinese messages, some with a number or a code in
 * them) become catalogue messages.
 */
import type { EmailChallenge } from '../../api/types';
import { hasMessage, renderMessage, translateError } from '../../i18n';
import type { Locale } from '../../i18n';

/** Default wait before a code may be sent again, when the service names none. */
export const DEFAULT_RESEND_SECONDS = 60;

export const MSG = {
  invalidEmail: '请输入有效的邮箱地址。',
  sendFailed: '发送验证码失败',
  signInFailed: '登录失败',
  googleFailed: 'Google 登录失败',
  noSession: '登录未返回有效会话。',
  googleNoSession: '登录未返回有效会话，请重试。',
} as const;

/** Something, an at sign, something, a dot, something; none of them white space or another at sign. */
export function isValidEmail(address: string): boolean {
  return /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(address.trim());
}

/** Digits only, at most six (what the code field keeps of any input or paste). */
export function cleanCode(input: string): string {
  return input.replace(/\D+/g, '').slice(0, 6);
}

/** The wait a challenge asks for, in seconds. */
export function resendSeconds(challenge: Pick<EmailChallenge, 'resendAfter'> | null | undefined): number {
  const s = challenge?.resendAfter;
  return typeof s === 'number' && Number.isFinite(s) && s > 0 ? Math.ceil(s) : DEFAULT_RESEND_SECONDS;
}

/** Whole seconds left until `until` (Unix ms); 0 once passed. */
export function secondsLeft(until: number, now: number): number {
  return until > now ? Math.ceil((until - now) / 1000) : 0;
}

const RATE_LIMITED = /^请求过于频繁，请在 (\d+) 秒后重试。$/;

/** The seconds of the client's rate-limit message ("retry in N seconds"), or 0. */
export function retryAfterSeconds(error: unknown): number {
  const m = RATE_LIMITED.exec(rawMessage(error));
  return m ? Number(m[1]) : 0;
}

function rawMessage(error: unknown): string {
  const raw = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  return raw.trim();
}

// Messages of the account client that carry a value; the catalogue keys name it as a placeholder.
const WITH_VALUE: [RegExp, string, string][] = [
  [RATE_LIMITED, '请求过于频繁，请在 {seconds} 秒后重试。', 'seconds'],
  [/^请求失败（(.+)），请稍后重试。$/, '请求失败（{code}），请稍后重试。', 'code'],
  [/^服务暂时不可用（(\d+)），请稍后重试。$/, '服务暂时不可用（{status}），请稍后重试。', 'status'],
  [/^Google 登录失败（(.+)）。$/, 'Google 登录失败（{error}）。', 'error'],
  // Wrapped causes: the step is translated, the cause (often the system's own words) is kept.
  ...['切换账号本地词库失败：', '生成安全校验参数失败：', '生成登录状态参数失败：', '无法启动本地回调端口：', '无法打开系统浏览器进行 Google 登录：'].map(
    (step): [RegExp, string, string] => [new RegExp(`^${step}([\\s\\S]*)$`), `${step}{cause}`, 'cause'],
  ),
];

/**
 * An account error in the interface language: the client's messages with a value first, then the
 * native-error translation every screen uses. An empty message gives `fallback`; a text the
 * catalogue does not know (a lower layer's own words) follows `fallback` as its detail.
 */
export function accountErrorText(error: unknown, locale: Locale, fallback: string): string {
  const text = rawMessage(error);
  if (!text) return renderMessage(locale, fallback);
  for (const [re, key, name] of WITH_VALUE) {
    const m = re.exec(text);
    if (m) return renderMessage(locale, key, { [name]: m[1]! });
  }
  const shown = translateError(text, locale);
  return shown === text && !hasMessage(text) ? `${renderMessage(locale, fallback)}: ${text}` : shown;
}

// ---- the dialog's state ----

export type Busy = null | 'send' | 'verify' | 'google';

export interface DialogState {
  email: string;
  code: string;
  /** Step two while a challenge is held. */
  challenge: EmailChallenge | null;
  /** Unix ms until which sending again waits; 0 for no wait. */
  resendUntil: number;
  busy: Busy;
  /** The error shown, already in the interface language; empty for none. */
  error: string;
  /** "Code sent" is shown. */
  sent: boolean;
}

export const initialDialogState: DialogState = { email: '', code: '', challenge: null, resendUntil: 0, busy: null, error: '', sent: false };

export type DialogAction =
  | { type: 'email'; value: string }
  | { type: 'code'; value: string }
  | { type: 'start'; busy: Exclude<Busy, null> }
  | { type: 'invalid'; error: string }
  | { type: 'sent'; challenge: EmailChallenge; now: number }
  | { type: 'failed'; error: string; retryAfter?: number; now?: number }
  | { type: 'done' }
  | { type: 'changeEmail' };

export function dialogReducer(s: DialogState, a: DialogAction): DialogState {
  switch (a.type) {
    case 'email':
      return { ...s, email: a.value };
    case 'code':
      return { ...s, code: cleanCode(a.value) };
    case 'start':
      return { ...s, busy: a.busy, error: '' };
    case 'invalid':
      return { ...s, error: a.error, sent: false };
    case 'sent':
      return { ...s, busy: null, challenge: a.challenge, code: '', error: '', sent: true, resendUntil: a.now + resendSeconds(a.challenge) * 1000 };
    case 'failed': {
      // A rate limit names its wait: the send buttons count it down.
      const wait = a.retryAfter && a.now !== undefined ? a.now + a.retryAfter * 1000 : 0;
      return { ...s, busy: null, error: a.error, sent: false, resendUntil: Math.max(s.resendUntil, wait) };
    }
    case 'done':
      return { ...s, busy: null };
    case 'changeEmail':
      return { ...s, challenge: null, code: '', error: '', sent: false };
  }
}

/** What the buttons of the e-mail way show and allow at `now`. */
export function emailControls(s: DialogState, now: number) {
  const wait = secondsLeft(s.resendUntil, now);
  const busy = s.busy !== null;
  return {
    wait,
    canSend: !busy && wait === 0,
    canResend: !busy && wait === 0 && s.challenge !== null,
    canVerify: !busy && s.challenge !== null && /^\d{6}$/.test(s.code),
  };
}
