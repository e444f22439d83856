import { describe, expect, it } from 'vitest';
import type { BinaryStatus, InstallProgress, ToolchainStatus } from '../../api/types';
import { installAllPlan, sameFolder, toolRow } from './general';

const bin = (over: Partial<BinaryStatus> = {}): BinaryStatus => ({ name: 'yt-dlp', available: true, path: '/b/yt-dlp', source: 'managed', version: '2025.01.01', updateAvailable: false, ...over });
const missing = bin({ available: false, path: '', source: 'missing', version: '' });
const prog = (tool: string, stage: string, percent: number): InstallProgress => ({ tool, stage, percent, message: '' });
const status = (yt: BinaryStatus, ff: BinaryStatus): ToolchainStatus => ({ managedBinDir: '/b', ytDlp: yt, ffmpeg: ff, ffprobe: ff, ready: yt.available && ff.available });

describe('tool rows', () => {
  it.each([
    ['missing', missing, null, null, { dot: 'missing', action: { kind: 'button', action: 'install', label: '安装' } }],
    ['installed, latest unknown', bin(), null, null, { dot: 'ready', action: { kind: 'status', label: '就绪' } }],
    ['installed and latest', bin({ latestVersion: '2025.01.01' }), null, null, { dot: 'ready', action: { kind: 'status', label: '已是最新' }, latest: null }],
    ['update offered', bin({ latestVersion: '2026.02.02', updateAvailable: true }), null, null, { dot: 'update', action: { kind: 'button', action: 'update', label: '更新' }, latest: '2026.02.02' }],
    ['downloading with a percentage', missing, prog('yt-dlp', 'downloading', 42), null, { dot: 'busy', busy: true, percent: 42, busyLabel: '下载中' }],
    ['downloading, none reported yet', missing, prog('yt-dlp', 'downloading', 0), 'install', { busy: true, percent: null, busyLabel: '下载中' }],
    ['verifying an update', bin({ updateAvailable: true, latestVersion: '9' }), prog('yt-dlp', 'verifying', 95), 'update', { busy: true, percent: 95, busyLabel: '正在更新…' }],
    ['action running before any progress', missing, null, 'install', { busy: true, percent: null, busyLabel: '正在安装…' }],
    ['a finished progress is not busy', bin(), prog('yt-dlp', 'ready', 100), null, { busy: false, dot: 'ready' }],
    ["another tool's progress", missing, prog('ffmpeg', 'downloading', 50), null, { busy: false, dot: 'missing' }],
  ] as const)('%s', (_name, b, p, running, want) => {
    expect(toolRow(b, p, running, 'yt-dlp')).toMatchObject(want);
  });

  it('counts ffprobe progress as the FFmpeg row and shows the tool error', () => {
    const row = toolRow(bin({ name: 'ffmpeg', available: false, error: 'exec format error' }), prog('ffprobe', 'extracting', 60), null, 'ffmpeg');
    expect(row).toMatchObject({ busy: true, percent: 60, busyLabel: '正在安装…', error: 'exec format error', version: null });
  });
});

describe('install all', () => {
  it.each([
    ['nothing known', null, []],
    ['ready', status(bin(), bin()), []],
    ['both missing', status(missing, missing), ['yt-dlp', 'ffmpeg']],
    ['only FFmpeg missing', status(bin(), missing), ['ffmpeg']],
    ['only yt-dlp missing', status(missing, bin()), ['yt-dlp']],
  ] as const)('%s', (_n, s, want) => {
    expect(installAllPlan(s)).toEqual(want);
  });
});

describe('library folder comparison', () => {
  it.each([
    ['/a/lib', '/a/lib/', true],
    ['/a/lib//', '/a/lib', true],
    ['/a/lib', '/a/lib2', false],
    ['/a/lib', undefined, false],
  ])('%s vs %s', (a, b, same) => expect(sameFolder(a, b)).toBe(same));
});
