import type { Msg } from '../types';

type Row = [zh: string, en: string, ja: string, ko: string, zhHant: string, es: string, pt: string, fr: string, vi: string];

const rows: Row[] = [
  // saving from the player
  ['已收藏“{word}”', 'Saved “{word}”', '「{word}」を保存しました', '“{word}” 저장됨', '已收藏「{word}」', 'Guardada «{word}»', '“{word}” salva', '« {word} » enregistré', 'Đã lưu “{word}”'],
  ['已移除“{word}”', 'Removed “{word}”', '「{word}」を削除しました', '“{word}” 삭제됨', '已移除「{word}」', 'Eliminada «{word}»', '“{word}” removida', '« {word} » retiré', 'Đã xóa “{word}”'],
  // track labels and missing English subtitles
  ['导入的字幕', 'Imported subtitle', 'インポートした字幕', '가져온 자막', '匯入的字幕', 'Subtítulo importado', 'Legenda importada', 'Sous-titre importé', 'Phụ đề đã nhập'],
  ['网站字幕', 'Site subtitle', 'サイトの字幕', '사이트 자막', '網站字幕', 'Subtítulo del sitio', 'Legenda do site', 'Sous-titre du site', 'Phụ đề của trang'],
  ['正在显示{language}字幕。', 'Showing the {language} subtitles instead.', '代わりに{language}の字幕を表示しています。', '대신 {language} 자막을 표시합니다.', '正在顯示{language}字幕。', 'Se muestran los subtítulos en {language}.', 'Mostrando as legendas em {language}.', 'Les sous-titres en {language} sont affichés à la place.', 'Đang hiển thị phụ đề {language}.'],
  ['可用语音识别（Whisper）生成英文字幕，或导入 SRT / WebVTT 字幕文件。', 'Generate English subtitles with speech recognition (Whisper), or import an SRT / WebVTT file.', '音声認識（Whisper）で英語字幕を生成するか、SRT / WebVTT ファイルをインポートしてください。', '음성 인식(Whisper)으로 영어 자막을 생성하거나 SRT / WebVTT 파일을 가져오세요.', '可用語音辨識（Whisper）產生英文字幕，或匯入 SRT / WebVTT 字幕檔。', 'Genera subtítulos en inglés con reconocimiento de voz (Whisper) o importa un archivo SRT / WebVTT.', 'Gere legendas em inglês com reconhecimento de voz (Whisper) ou importe um arquivo SRT / WebVTT.', 'Générez les sous-titres anglais par reconnaissance vocale (Whisper) ou importez un fichier SRT / WebVTT.', 'Tạo phụ đề tiếng Anh bằng nhận dạng giọng nói (Whisper) hoặc nhập tệp SRT / WebVTT.'],
];

/** Texts of the first-hour fixes: save notices, track labels, confirmations, the account server. */
export const messages: Msg[] = rows.map(([zh, en, ja, ko, zhHant, es, pt, fr, vi]) => ({ zh, en, ja, ko, zhHant, es, pt, fr, vi }));
