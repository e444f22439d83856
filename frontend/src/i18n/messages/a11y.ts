import type { Msg } from '../types';

type Row = [zh: string, en: string, ja: string, ko: string, zhHant: string, es: string, pt: string, fr: string, vi: string];

// Names and announcements for keyboard and screen-reader use.
const rows: Row[] = [
  ['翻译语言', 'Translation language', '翻訳先の言語', '번역 언어', '翻譯語言', 'Idioma de traducción', 'Idioma da tradução', 'Langue de traduction', 'Ngôn ngữ dịch'],
  ['标题', 'Title', 'タイトル', '제목', '標題', 'Título', 'Título', 'Titre', 'Tiêu đề'],
  ['画质', 'Quality', '画質', '화질', '畫質', 'Calidad', 'Qualidade', 'Qualité', 'Chất lượng'],
  ['字幕单词', 'Caption words', '字幕の単語', '자막 단어', '字幕單字', 'Palabras del subtítulo', 'Palavras da legenda', 'Mots du sous-titre', 'Các từ trong phụ đề'],
  ['{word}，已收藏', '{word}, saved', '{word}、保存済み', '{word}, 저장됨', '{word}，已收藏', '{word}, guardada', '{word}, salva', '{word}, enregistré', '{word}, đã lưu'],
  ['屏幕阅读器朗读新字幕', 'Screen readers read new captions', 'スクリーンリーダーで新しい字幕を読み上げる', '화면 낭독기가 새 자막 읽기', '螢幕閱讀器朗讀新字幕', 'Los lectores de pantalla leen los subtítulos nuevos', 'Leitores de tela leem as novas legendas', 'Les lecteurs d’écran lisent les nouveaux sous-titres', 'Trình đọc màn hình đọc phụ đề mới'],
  ['播放器', 'Player', 'プレーヤー', '플레이어', '播放器', 'Reproductor', 'Player', 'Lecteur', 'Trình phát'],
  ['播放进度', 'Playback position', '再生位置', '재생 위치', '播放進度', 'Posición de reproducción', 'Posição da reprodução', 'Position de lecture', 'Vị trí phát'],
  ['{time} / {total}', '{time} of {total}', '{total} 中 {time}', '{total} 중 {time}', '{time} / {total}', '{time} de {total}', '{time} de {total}', '{time} sur {total}', '{time} trên {total}'],
  ['播放速度', 'Playback speed', '再生速度', '재생 속도', '播放速度', 'Velocidad de reproducción', 'Velocidade de reprodução', 'Vitesse de lecture', 'Tốc độ phát'],
  ['播放速度 {rate}×', 'Playback speed {rate}×', '再生速度 {rate}×', '재생 속도 {rate}×', '播放速度 {rate}×', 'Velocidad de reproducción {rate}×', 'Velocidade de reprodução {rate}×', 'Vitesse de lecture {rate}×', 'Tốc độ phát {rate}×'],
  ['字幕与单词面板', 'Captions and words panel', '字幕と単語のパネル', '자막 및 단어 패널', '字幕與單字面板', 'Panel de subtítulos y palabras', 'Painel de legendas e palavras', 'Panneau des sous-titres et des mots', 'Bảng phụ đề và từ vựng'],
  ['更多操作', 'More actions', 'その他の操作', '더 많은 작업', '更多操作', 'Más acciones', 'Mais ações', 'Plus d’actions', 'Thao tác khác'],
];

/** Texts that name controls and regions for assistive technology. */
export const messages: Msg[] = rows.map(([zh, en, ja, ko, zhHant, es, pt, fr, vi]) => ({ zh, en, ja, ko, zhHant, es, pt, fr, vi }));
