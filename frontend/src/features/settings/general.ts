/** Rules of the General page that need no screen: tool rows, "Install all", the library folder. */
import type { BinaryStatus, InstallProgress, ToolchainStatus } from '../../api/types';

export type ToolId = 'yt-dlp' | 'ffmpeg' | 'deno';
export type ToolAction = 'install' | 'update';
export type ToolDot = 'busy' | 'update' | 'ready' | 'missing';

export interface ToolRow {
  dot: ToolDot;
  busy: boolean;
  /** The bar while busy: a percentage, or null for an indeterminate bar. */
  percent: number | null;
  /** Catalogue key of the bar's label while busy. */
  busyLabel: string;
  /** What the row offers when idle: a button, or a quiet status ("Up to date", "Ready"). */
  action: { kind: 'button'; action: ToolAction; label: string } | { kind: 'status'; label: string };
  version: string | null;
  latest: string | null;
  error: string | null;
}

export function binaryOf(status: ToolchainStatus | null, tool: ToolId): BinaryStatus | null {
  if (!status) return null;
  if (tool === 'deno') return status.deno ?? null;
  return (tool === 'yt-dlp' ? status.ytDlp : status.ffmpeg) ?? null;
}

/** The install progress that belongs to a tool's row (FFmpeg's row also shows ffprobe's). */
export function progressFor(progress: InstallProgress | null, tool: ToolId): InstallProgress | null {
  if (!progress || progress.stage === 'ready') return null;
  const names = tool === 'ffmpeg' ? ['ffmpeg', 'ffprobe'] : [tool];
  return names.includes(progress.tool) ? progress : null;
}

export function toolRow(bin: BinaryStatus | null, progress: InstallProgress | null, running: ToolAction | null, tool: ToolId): ToolRow {
  const p = progressFor(progress, tool);
  const installed = Boolean(bin?.available);
  const hasUpdate = installed && Boolean(bin?.updateAvailable);
  const busy = running !== null || p !== null;
  const updating = running === 'update' || (running === null && installed);
  const dot: ToolDot = busy ? 'busy' : hasUpdate ? 'update' : installed ? 'ready' : 'missing';
  let action: ToolRow['action'];
  if (hasUpdate) action = { kind: 'button', action: 'update', label: '更新' };
  else if (installed && bin?.latestVersion) action = { kind: 'status', label: '已是最新' };
  else if (installed) action = { kind: 'status', label: '就绪' };
  else action = { kind: 'button', action: 'install', label: '安装' };
  return {
    dot,
    busy,
    percent: p && p.percent > 0 ? Math.min(100, p.percent) : null,
    busyLabel: p?.stage === 'downloading' ? '下载中' : updating ? '正在更新…' : '正在安装…',
    action,
    version: installed && bin?.version ? bin.version : null,
    latest: hasUpdate && bin?.latestVersion ? bin.latestVersion : null,
    error: bin?.error ? bin.error : null,
  };
}

/** What "Install all" installs, in order: only the tools that are missing. */
export function installAllPlan(status: ToolchainStatus | null): ToolId[] {
  if (!status || status.ready) return [];
  const plan: ToolId[] = [];
  if (!status.ytDlp?.available) plan.push('yt-dlp');
  if (!status.ffmpeg?.available) plan.push('ffmpeg');
  return plan;
}

/** Folder paths compared without trailing slashes. */
export function sameFolder(a: string | undefined, b: string | undefined): boolean {
  const norm = (p: string | undefined) => (p ?? '').replace(/[\\/]+$/, '');
  return norm(a) === norm(b);
}

/**
 * What a forced update check found: updates to offer, everything current, or no answer from the
 * sources (the native check itself never fails; an unanswered lookup just leaves no latest version).
 */
export function checkOutcome(status: ToolchainStatus | null): { kind: 'updates'; count: number } | { kind: 'current' } | { kind: 'unreachable' } {
  if (!status) return { kind: 'unreachable' };
  const tools = [status.ytDlp, status.ffmpeg, status.deno].filter((b): b is BinaryStatus => Boolean(b?.available));
  const count = tools.filter((b) => b.updateAvailable).length;
  if (count > 0) return { kind: 'updates', count };
  // The downloader and the runtime have an upstream to ask; the converter on Linux does not.
  const checkable = [status.ytDlp, status.deno].filter((b): b is BinaryStatus => Boolean(b?.available));
  if (checkable.length > 0 && checkable.every((b) => !b.latestVersion)) return { kind: 'unreachable' };
  return { kind: 'current' };
}
