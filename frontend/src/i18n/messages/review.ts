import type { Msg } from '../types';

type Row = [zh: string, en: string, ja: string, ko: string, zhHant: string, es: string, pt: string, fr: string, vi: string];

const rows: Row[] = [
  ['← 返回单词', '← Back to words', '← 単語に戻る', '← 단어로 돌아가기', '← 返回單字', '← Volver a palabras', '← Voltar às palavras', '← Retour aux mots', '← Quay lại từ vựng'],
  ['返回单词', 'Back to words', '単語に戻る', '단어로 돌아가기', '返回單字', 'Volver a palabras', 'Voltar às palavras', 'Retour aux mots', 'Quay lại từ vựng'],
  ['撤销', 'Undo', '元に戻す', '실행 취소', '復原', 'Deshacer', 'Desfazer', 'Annuler', 'Hoàn tác'],
  ['已完成', 'Completed', '完了', '완료됨', '已完成', 'Completado', 'Concluído', 'Terminé', 'Đã xong'],
  ['自动发音', 'Auto-play', '自動発音', '자동 발음', '自動發音', 'Reproducción automática', 'Reprodução automática', 'Lecture auto', 'Tự phát âm'],
  ['发音（R）', 'Pronounce (R)', '発音（R）', '발음 (R)', '發音（R）', 'Pronunciar (R)', 'Pronunciar (R)', 'Prononcer (R)', 'Phát âm (R)'],
  ['显示答案', 'Show answer', '答えを表示', '정답 보기', '顯示答案', 'Mostrar respuesta', 'Mostrar resposta', 'Afficher la réponse', 'Xem đáp án'],
  ['重来', 'Again', 'もう一度', '다시', '重來', 'Otra vez', 'De novo', 'À revoir', 'Lại'],
  ['困难', 'Hard', '難しい', '어려움', '困難', 'Difícil', 'Difícil', 'Difficile', 'Khó'],
  ['良好', 'Good', '普通', '좋음', '良好', 'Bien', 'Bom', 'Bien', 'Tốt'],
  ['简单', 'Easy', '簡単', '쉬움', '簡單', 'Fácil', 'Fácil', 'Facile', 'Dễ'],
  ['{count}分', '{count}m', '{count}分', '{count}분', '{count}分', '{count} min', '{count} min', '{count} min', '{count} phút'],
  ['{count}时', '{count}h', '{count}時間', '{count}시간', '{count}時', '{count} h', '{count} h', '{count} h', '{count} giờ'],
  ['{count}天', '{count}d', '{count}日', '{count}일', '{count}天', '{count} d', '{count} d', '{count} j', '{count} ngày'],
  ['暂无释义', 'No meaning available', '意味がありません', '뜻이 없습니다', '暫無釋義', 'Sin significado disponible', 'Nenhum significado disponível', 'Aucune définition disponible', 'Chưa có nghĩa'],
  ['记忆时间线（{count}）', 'Memory timeline ({count})', '記憶のタイムライン（{count}）', '기억 타임라인 ({count})', '記憶時間線（{count}）', 'Historial de memoria ({count})', 'Linha do tempo da memória ({count})', 'Chronologie de mémoire ({count})', 'Dòng thời gian ghi nhớ ({count})'],
  ['复习完成', 'Review complete', '復習完了', '복습 완료', '複習完成', 'Repaso completado', 'Revisão concluída', 'Révision terminée', 'Đã ôn xong'],
  ['现在没有到期的单词', 'No words due right now', '今復習する単語はありません', '지금 복습할 단어가 없습니다', '現在沒有到期的單字', 'No hay palabras pendientes ahora', 'Nenhuma palavra pendente agora', 'Aucun mot à réviser pour le moment', 'Hiện không có từ nào đến hạn'],
  ['本次', 'Session', '今回', '이번 세션', '本次', 'Sesión', 'Sessão', 'Session', 'Phiên này'],
  [' · {interval} 后到期', ' · Next due in {interval}', ' · 次の復習まで {interval}', ' · 다음 복습까지 {interval}', ' · {interval} 後到期', ' · Próximo repaso en {interval}', ' · Próxima revisão em {interval}', ' · Prochaine révision dans {interval}', ' · Đến hạn tiếp theo sau {interval}'],
  ['练习错词（{count}）', 'Practice misses ({count})', '間違えた単語を練習（{count}）', '틀린 단어 연습 ({count})', '練習錯詞（{count}）', 'Practicar fallos ({count})', 'Praticar erros ({count})', 'Réviser les erreurs ({count})', 'Luyện từ sai ({count})'],
  ['保存复习失败', 'Failed to save review', '復習を保存できませんでした', '복습을 저장하지 못했습니다', '儲存複習失敗', 'No se pudo guardar el repaso', 'Falha ao salvar a revisão', 'Échec de l’enregistrement de la révision', 'Không lưu được kết quả ôn tập'],
  ['撤销失败', 'Failed to undo', '元に戻せませんでした', '실행 취소에 실패했습니다', '復原失敗', 'No se pudo deshacer', 'Falha ao desfazer', 'Échec de l’annulation', 'Hoàn tác thất bại'],
  ['无效的复习', 'Invalid review', '無効な復習です', '잘못된 복습입니다', '無效的複習', 'Repaso no válido', 'Revisão inválida', 'Révision non valide', 'Lượt ôn không hợp lệ'],
  ['保存的复习状态无效', 'Invalid stored review state', '保存された復習状態が無効です', '저장된 복습 상태가 올바르지 않습니다', '儲存的複習狀態無效', 'Estado de repaso guardado no válido', 'Estado de revisão salvo inválido', 'État de révision enregistré non valide', 'Trạng thái ôn tập đã lưu không hợp lệ'],
];

/** Texts of the review session. */
export const messages: Msg[] = rows.map(([zh, en, ja, ko, zhHant, es, pt, fr, vi]) => ({ zh, en, ja, ko, zhHant, es, pt, fr, vi }));
