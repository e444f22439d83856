import type { Msg } from '../types';

type Row = [zh: string, en: string, ja: string, ko: string, zhHant: string, es: string, pt: string, fr: string, vi: string];

// The part of a long video still being transcribed, beyond the subtitles already done.
const rows: Row[] = [
  ['转写中… {percent}%', 'Transcribing… {percent}%', '文字起こし中… {percent}%', '받아쓰는 중… {percent}%', '轉寫中… {percent}%', 'Transcribiendo… {percent} %', 'Transcrevendo… {percent}%', 'Transcription… {percent} %', 'Đang chép lời… {percent}%'],
];

export const messages: Msg[] = rows.map(([zh, en, ja, ko, zhHant, es, pt, fr, vi]) => ({ zh, en, ja, ko, zhHant, es, pt, fr, vi }));
