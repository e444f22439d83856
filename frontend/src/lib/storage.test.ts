import { afterEach, describe, expect, it, vi } from 'vitest';
import { STORAGE_KEYS as K, readJSON, readRaw, resetStorageMemory, subscribeStorage, writeRaw } from './storage';
import { readPlaybackSettings, readTranslationPreference, readWatchProgress, savePlaybackSettings, writeTranslationPreference } from './settings';
import { playerWindowFlags } from '../api/operations';

afterEach(() => {
  localStorage.clear();
  resetStorageMemory();
});

describe('storage wrappers', () => {
  it('keeps the in-memory value when storage refuses a write', () => {
    const spy = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    expect(() => writeRaw(K.theme, 'dark')).not.toThrow();
    expect(readRaw(K.theme)).toBe('dark');
    spy.mockRestore();
    // a change from another window replaces the in-memory value
    window.dispatchEvent(new StorageEvent('storage', { key: K.theme, newValue: 'light' }));
    localStorage.setItem(K.theme, 'light');
    expect(readRaw(K.theme)).toBe('light');
  });

  it('reads unreadable or invalid JSON as the default', () => {
    localStorage.setItem(K.watchProgress, '{broken');
    expect(readWatchProgress()).toEqual({});
    localStorage.setItem(K.watchProgress, '[1,2]');
    expect(readWatchProgress()).toEqual({});
    const spy = vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('disabled');
    });
    expect(readJSON('x', 7)).toBe(7);
    spy.mockRestore();
  });

  it('notifies same-window writes and other windows’ changes', () => {
    const seen: string[] = [];
    const off = subscribeStorage(K.language, (k) => seen.push(k));
    writeRaw(K.language, 'fr');
    writeRaw(K.theme, 'dark');
    window.dispatchEvent(new StorageEvent('storage', { key: K.language }));
    off();
    writeRaw(K.language, 'ja');
    expect(seen).toEqual([K.language, K.language]);
  });
});

describe('settings', () => {
  it('takes each playback field from storage only when it is a boolean and merges saves', () => {
    localStorage.setItem(K.playbackSettings, JSON.stringify({ autoPlay: 'no', defaultImmersive: true, extra: 1 }));
    expect(readPlaybackSettings()).toEqual({ autoPlay: true, defaultFullscreen: false, defaultImmersive: true, hideMainOnPlay: true, announceCaptions: false });
    const events: unknown[] = [];
    const onChange = (e: Event) => events.push((e as CustomEvent).detail);
    window.addEventListener('lumaread:playback-settings-change', onChange);
    savePlaybackSettings({ hideMainOnPlay: false });
    window.removeEventListener('lumaread:playback-settings-change', onChange);
    expect(JSON.parse(localStorage.getItem(K.playbackSettings)!)).toMatchObject({ defaultImmersive: true, hideMainOnPlay: false, extra: 1 });
    expect(events).toEqual([{ autoPlay: true, defaultFullscreen: false, defaultImmersive: true, hideMainOnPlay: false, announceCaptions: false }]);
  });

  it('stores translation targets normalised and removes the key for auto', () => {
    localStorage.setItem(K.translationLang, 'zh-TW');
    expect(readTranslationPreference()).toBe('zh-Hant');
    writeTranslationPreference('auto');
    expect(localStorage.getItem(K.translationLang)).toBeNull();
    expect(readTranslationPreference()).toBe('auto');
  });

  it.each([
    [null, null, [true, true]],
    ['0', null, [false, true]],
    ['false', { hideMainOnPlay: false }, [false, false]],
    ['1', { defaultImmersive: true }, [false, true]],
    [null, { hideMainOnPlay: 'yes' }, [true, true]],
  ])('player window flags: sidebar %j, playback %j → %j', (sidebar, playback, expected) => {
    if (sidebar !== null) localStorage.setItem(K.playerSidebarOpen, sidebar);
    if (playback !== null) localStorage.setItem(K.playbackSettings, JSON.stringify(playback));
    expect(playerWindowFlags()).toEqual(expected);
  });
});

describe('the player start request of a saved word', () => {
  it('is taken once, only for its video and only while fresh', async () => {
    const { requestPlayerStartAt, takePlayerStartAt } = await import('./settings');
    requestPlayerStartAt('vid_a', 42, 1_000_000);
    expect(takePlayerStartAt('vid_b', 1_000_100)).toBeNull();
    expect(takePlayerStartAt('vid_a', 1_000_100)).toBe(42);
    expect(takePlayerStartAt('vid_a', 1_000_200)).toBeNull(); // used up
    requestPlayerStartAt('vid_a', 42, 1_000_000);
    expect(takePlayerStartAt('vid_a', 1_000_000 + 61_000)).toBeNull(); // a request from long ago
    writeRaw(K.playerStartAt, JSON.stringify({ videoId: 'vid_a', sec: 'x', requestedAt: 1_000_000 }));
    expect(takePlayerStartAt('vid_a', 1_000_000)).toBeNull();
  });
});
