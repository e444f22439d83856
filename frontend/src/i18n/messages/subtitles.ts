import type { Msg } from '../types';

type Row = [zh: string, en: string, ja: string, ko: string, zhHant: string, es: string, pt: string, fr: string, vi: string];

const rows: Row[] = [
  // why a video has no generated subtitles (library card and notice)
  ['未生成字幕', 'No subtitles generated', '字幕は生成されていません', '자막이 생성되지 않음', '未產生字幕', 'Subtítulos no generados', 'Legendas não geradas', 'Sous-titres non générés', 'Chưa tạo phụ đề'],
  [
    '“{title}” 未生成英文字幕：{reason}',
    'No English subtitles were generated for “{title}”: {reason}',
    '「{title}」の英語字幕は生成されませんでした：{reason}',
    '“{title}”의 영어 자막이 생성되지 않았습니다: {reason}',
    '「{title}」未產生英文字幕：{reason}',
    'No se generaron subtítulos en inglés para «{title}»: {reason}',
    'As legendas em inglês de “{title}” não foram geradas: {reason}',
    'Aucun sous-titre anglais n’a été généré pour « {title} » : {reason}',
    'Chưa tạo được phụ đề tiếng Anh cho “{title}”: {reason}',
  ],
  // the reason a subtitle file could not be read
  ['undecodable text encoding', 'the text encoding could not be recognised', 'テキストのエンコーディングを判別できません', '텍스트 인코딩을 인식할 수 없습니다', '無法辨識文字編碼', 'no se reconoce la codificación del texto', 'a codificação do texto não foi reconhecida', 'l’encodage du texte n’a pas été reconnu', 'không nhận ra được bảng mã của văn bản'],
];

export const messages: Msg[] = rows.map(([zh, en, ja, ko, zhHant, es, pt, fr, vi]) => ({ zh, en, ja, ko, zhHant, es, pt, fr, vi }));
