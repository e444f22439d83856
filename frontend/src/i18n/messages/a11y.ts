import type { Msg } from '../types';

type Row = [zh: string, en: string, ja: string, ko: string, zhHant: string, es: string, pt: string, fr: string, vi: string];

// Names and announcements for keyboard and screen-reader use.
const rows: Row[] = [
  ['翻译语言', 'Translation language', '翻訳先の言語', '번역 언어', '翻譯語言', 'Idioma de traducción', 'Idioma da tradução', 'Langue de traduction', 'Ngôn ngữ dịch'],
  ['标题', 'Title', 'タイトル', '제목', '標題', 'Título', 'Título', 'Titre', 'Tiêu đề'],
  ['画质', 'Quality', '画質', '화질', '畫質', 'Calidad', 'Qualidade', 'Qualité', 'Chất lượng'],
];

/** Texts that name controls and regions for assistive technology. */
export const messages: Msg[] = rows.map(([zh, en, ja, ko, zhHant, es, pt, fr, vi]) => ({ zh, en, ja, ko, zhHant, es, pt, fr, vi }));
