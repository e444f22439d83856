import { describe, expect, it } from 'vitest';
import { isYouTubeHost, webHost } from './sourceUrl';

describe('source addresses', () => {
  it.each([
    ['https://www.Example.org/talks/1', 'example.org'],
    ['http://youtu.be/abc', 'youtu.be'],
    ['file:///home/u/talk.mp4', ''],
    ['/home/u/talk.mp4', ''],
    ['', ''],
    ['https://', ''],
  ])('host of %j is %j', (url, host) => expect(webHost(url)).toBe(host));

  it('knows YouTube hosts and nothing that merely ends like one', () => {
    expect(['youtube.com', 'm.youtube.com', 'youtu.be', 'music.youtube.com'].every(isYouTubeHost)).toBe(true);
    expect(['notyoutube.com', 'example.org', ''].some(isYouTubeHost)).toBe(false);
  });
});
