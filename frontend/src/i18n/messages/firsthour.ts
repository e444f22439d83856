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
  // confirmations and labels
  ['删除这个视频？', 'Delete this video?', 'この動画を削除しますか？', '이 동영상을 삭제할까요?', '刪除這部影片？', '¿Eliminar este vídeo?', 'Excluir este vídeo?', 'Supprimer cette vidéo ?', 'Xóa video này?'],
  ['“{title}”的视频文件、封面和字幕会从资料库文件夹中删除，且无法撤销。收藏的单词会保留。', 'The video file, cover and subtitles of “{title}” are removed from the library folder. This cannot be undone. Saved words are kept.', '「{title}」の動画ファイル、カバー、字幕がライブラリフォルダから削除されます。元に戻せません。保存した単語は残ります。', '“{title}”의 동영상 파일, 표지, 자막이 라이브러리 폴더에서 삭제되며 되돌릴 수 없습니다. 저장한 단어는 유지됩니다.', '「{title}」的影片檔、封面和字幕會從資料庫資料夾中刪除，且無法復原。收藏的單字會保留。', 'El archivo de vídeo, la portada y los subtítulos de «{title}» se eliminarán de la carpeta de la biblioteca. No se puede deshacer. Las palabras guardadas se conservan.', 'O arquivo de vídeo, a capa e as legendas de “{title}” serão removidos da pasta da biblioteca. Não é possível desfazer. As palavras salvas são mantidas.', 'Le fichier vidéo, la couverture et les sous-titres de « {title} » seront supprimés du dossier de la bibliothèque. Action irréversible. Les mots enregistrés sont conservés.', 'Tệp video, ảnh bìa và phụ đề của “{title}” sẽ bị xóa khỏi thư mục thư viện. Không thể hoàn tác. Các từ đã lưu vẫn được giữ.'],
  ['已删除：{title}', 'Deleted: {title}', '削除しました：{title}', '삭제됨: {title}', '已刪除：{title}', 'Eliminado: {title}', 'Excluído: {title}', 'Supprimé : {title}', 'Đã xóa: {title}'],
  ['字幕已导入：{title}', 'Subtitle imported: {title}', '字幕をインポートしました：{title}', '자막을 가져왔습니다: {title}', '字幕已匯入：{title}', 'Subtítulo importado: {title}', 'Legenda importada: {title}', 'Sous-titre importé : {title}', 'Đã nhập phụ đề: {title}'],
  ['字幕已翻译：{title}', 'Subtitles translated: {title}', '字幕を翻訳しました：{title}', '자막을 번역했습니다: {title}', '字幕已翻譯：{title}', 'Subtítulos traducidos: {title}', 'Legendas traduzidas: {title}', 'Sous-titres traduits : {title}', 'Đã dịch phụ đề: {title}'],
  ['字幕已导入', 'Subtitle imported', '字幕をインポートしました', '자막을 가져왔습니다', '字幕已匯入', 'Subtítulo importado', 'Legenda importada', 'Sous-titre importé', 'Đã nhập phụ đề'],
  ['字幕翻译完成', 'Subtitles translated', '字幕の翻訳が完了しました', '자막 번역이 완료되었습니다', '字幕翻譯完成', 'Subtítulos traducidos', 'Legendas traduzidas', 'Sous-titres traduits', 'Đã dịch xong phụ đề'],
  ['标为已掌握', 'Mark as mastered', '習得済みにする', '익힘으로 표시', '標為已掌握', 'Marcar como dominada', 'Marcar como dominada', 'Marquer comme maîtrisé', 'Đánh dấu đã thuộc'],
  ['英语', 'English', '英語', '영어', '英語', 'Inglés', 'Inglês', 'Anglais', 'Tiếng Anh'],
];

/** Texts of the first-hour fixes: save notices, track labels, confirmations, the account server. */
export const messages: Msg[] = rows.map(([zh, en, ja, ko, zhHant, es, pt, fr, vi]) => ({ zh, en, ja, ko, zhHant, es, pt, fr, vi }));
