import type { Msg } from '../types';

type Row = [zh: string, en: string, ja: string, ko: string, zhHant: string, es: string, pt: string, fr: string, vi: string];

const rows: Row[] = [
  // saving from the player
  ['已收藏“{word}”', 'Saved “{word}”', '「{word}」を保存しました', '“{word}” 저장됨', '已收藏「{word}」', 'Guardada «{word}»', '“{word}” salva', '« {word} » enregistré', 'Đã lưu “{word}”'],
  ['已移除“{word}”', 'Removed “{word}”', '「{word}」を削除しました', '“{word}” 삭제됨', '已移除「{word}」', 'Eliminada «{word}»', '“{word}” removida', '« {word} » retiré', 'Đã xóa “{word}”'],
];

/** Texts of the first-hour fixes: save notices, track labels, confirmations, the account server. */
export const messages: Msg[] = rows.map(([zh, en, ja, ko, zhHant, es, pt, fr, vi]) => ({ zh, en, ja, ko, zhHant, es, pt, fr, vi }));
